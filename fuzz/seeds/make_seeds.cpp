// Writes the seed corpora of the fuzz targets: well-formed camera answers and line traffic made
// by the host's wire codec and answered by the emulated camera, and the registry file the module
// writes. Run as `make_seeds FOLDER`; each target's seeds go to FOLDER/<target>/, one file per
// seed, named for what it holds. Every seed is in the input format of its target (see the head
// of each fuzz/*.cpp).
//
// The seeds are made at build time rather than kept in the repository, so that they always speak
// the protocol as the codec and the emulator speak it today.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "commands/file_ref.h"
#include "commands/transfer_request.h"
#include "emulator/emulated_world.h"
#include "emulator/file_system.h"
#include "emulator/protocol_engine.h"
#include "kavlo/com_server.h"
#include "kavlo/registry.h"
#include "link/big_endian.h"
#include "link/command_codes.h"
#include "link/message_header.h"
#include "link/message_layouts.h"
#include "link/serial_link.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace emu = kavlo::emu;
namespace layout = kavlo::layout;

std::filesystem::path g_root;
int g_written = 0;

void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path folder = g_root / target;
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "make_seeds: cannot write %s/%s\n", target.c_str(), name.c_str());
    std::exit(1);
  }
  ++g_written;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Be16(uint16_t v) {
  Bytes b(2);
  kavlo::wire::PutBe16(b.data(), v);
  return b;
}

// The camera's content the answers describe: folders, files with data, audio and a thumbnail,
// system files.
void Shape(emu::CameraEngine& camera) {
  emu::FileSystemModel& fs = camera.Model().files;
  fs.AddFolder(1, "DCIM/");
  fs.AddFolder(1, "DCIM/SUB/");
  emu::EmulatedFolder& odd = fs.AddFolder(1, "ODD/");
  odd.listedText = "ODD";  // listed without a leading '/'
  Bytes data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  emu::EmulatedFile& pic = fs.AddFile(1, "DCIM/", "PIC00001.JPG", data);
  pic.audio = Bytes(500, 0x55);
  pic.thumbnail.width = 4;
  pic.thumbnail.height = 2;
  pic.thumbnail.ycbcr = Bytes(16, 0x80);
  pic.isNew = true;
  fs.AddFile(1, "DCIM/SUB/", "A.WAV", Bytes(10, 1));
  fs.AddFile(1, "", "README.TXT", Bytes(5, 'x'));
  fs.AddFile(2, "SYSTEM/", "BOOT.BIN", Bytes(8, 2));
  fs.systemFiles = {"BOOT.BIN", "APP.BIN"};
  camera.Model().transfer.chunkSize = 1024;
}

// A link to an emulated camera on COM1 announcing these block sizes, brought up.
struct Rig {
  Rig(uint16_t sendBlockSize, uint16_t receiveBlockSize) {
    camera = &world.AttachCamera(1);
    camera->Settings().sendBlockSize = sendBlockSize;
    camera->Settings().receiveBlockSize = receiveBlockSize;
    Shape(*camera);
    link = std::make_unique<kavlo::SerialLink>(world.MakePort(), world.Clock());
  }
  bool Open() { return link->OpenLink(1, 115200) == 0; }
  // What the camera put on the line since the log was last cleared (lost bytes left out).
  Bytes CameraBytes() { return world.Log().AllBytes(emu::WireEvent::kCameraBytes); }

  emu::EmulatedWorld world;
  emu::CameraEngine* camera = nullptr;
  std::unique_ptr<kavlo::SerialLink> link;
};

// The answer to one request (a bare command when `request` is empty), as it lies in the link's
// message buffer.
Bytes Answer(Rig& rig, uint16_t command, const Bytes& request = {}) {
  const int32_t r = request.empty()
                        ? rig.link->Exchange(command)
                        : rig.link->Exchange(command, request.data(), int32_t(request.size()));
  if (r != 0) return {};
  const auto response = rig.link->Response();
  return Bytes(response.begin(), response.end());
}

Bytes Request(size_t size, uint16_t command) {
  Bytes request(size);
  kavlo::wire::BuildCommandHeader(request.data(), uint32_t(size), command);
  return request;
}

kavlo::CameraFileRef Ref(int32_t drive, const char* folder, const char* name) {
  kavlo::CameraFileRef ref;
  kavlo::MakeCameraFileRef(drive, folder, name, &ref);
  return ref;
}

Bytes ReadRequest(const kavlo::CameraFileRef& ref, kavlo::TransferSelector selector,
                  uint32_t offset) {
  Bytes request(kavlo::kTransferRequestSize);
  kavlo::WriteTransferRequest(request.data(), kavlo::kCmdGetData, ref, selector, {offset, 0, 0});
  return request;
}

// --- link_open_fuzz: [failures | piece] [rate | clock] + the camera's side of a handshake ---
void HandshakeSeeds() {
  struct Case {
    const char* name;
    uint16_t send, receive;
    std::function<void(emu::CameraEngine&)> shape;
  };
  const Case cases[] = {
      {"plain", 1023, 1023, {}},
      {"small-blocks", 20, 7, {}},
      {"wrong-first-beacon", 1023, 1023, [](emu::CameraEngine& c) { c.Faults().wrongBeacons = 1; }},
      {"other-rate", 1023, 512,
       [](emu::CameraEngine& c) { c.Faults().grantedRate = uint32_t(57600); }},
      {"busy-opening", 1023, 1023, [](emu::CameraEngine& c) { c.Model().openingStatus = 12; }},
  };
  for (const Case& c : cases) {
    Rig rig(c.send, c.receive);
    if (c.shape) c.shape(*rig.camera);
    rig.Open();
    const Bytes camera = rig.CameraBytes();
    Write("link_open_fuzz", c.name, Concat({{0x00, 0x00}, camera}));
    Write("link_open_fuzz", std::string(c.name) + "-in-pieces-of-3",
          Concat({{0x40, 0x04}, camera}));
  }
}

// --- receive_message_fuzz: [piece | mode | reconnect | size] [receive-7] [send-3] + bytes ---
void TransferSeeds() {
  struct Case {
    const char* name;
    uint16_t send, receive;
    std::function<void(emu::CameraEngine&)> faults;
  };
  const Case cases[] = {
      {"plain", 1023, 1023, {}},
      {"small-blocks", 20, 7, {}},
      {"busy-twice", 1023, 1023, [](emu::CameraEngine& c) { c.Faults().busyCommands = 2; }},
      {"refused-word", 1023, 1023,
       [](emu::CameraEngine& c) { c.Faults().refusedControlWords = 1; }},
      {"stalled-block", 1023, 64,
       [](emu::CameraEngine& c) {
         c.Faults().stalledResponses = 1;
         c.Faults().stalledBlock = 1;
         c.Faults().stalledBlockBytes = 10;
       }},
  };
  for (const Case& c : cases) {
    const Bytes sizes = Concat({Be16(uint16_t(c.receive - 7)), Be16(uint16_t(c.send - 3))});
    {
      // Mode 1: the bare commands 1 to 4 into the link's message buffer.
      Rig rig(c.send, c.receive);
      if (!rig.Open()) continue;
      rig.world.Log().Clear();
      if (c.faults) c.faults(*rig.camera);
      for (uint16_t code = 1; code <= 4; ++code) rig.link->Exchange(code);
      Write("receive_message_fuzz", std::string("bare-") + c.name,
            Concat({{0x08 | 0x07}, sizes, rig.CameraBytes()}));
      // Mode 0: one response alone (the camera's ACK of the command's control word dropped).
      Rig one(c.send, c.receive);
      if (!one.Open()) continue;
      one.world.Log().Clear();
      if (c.faults) c.faults(*one.camera);
      one.link->Exchange(kavlo::kCmdGetIdentity);
      Bytes response = one.CameraBytes();
      if (response.size() > 2) response.erase(response.begin(), response.begin() + 2);
      Write("receive_message_fuzz", std::string("response-") + c.name,
            Concat({{0xC0 | 0x02}, sizes, response}));
    }
    {
      // Mode 2: a write command of 3000 bytes, reconnect allowed, into a 64 KiB buffer.
      Rig rig(c.send, c.receive);
      if (!rig.Open()) continue;
      rig.world.Log().Clear();
      if (c.faults) c.faults(*rig.camera);
      Bytes message = Request(3000, kavlo::kCmdSetData);
      Bytes response(kavlo::kMessageBufferSize);
      rig.link->ExchangeCommand(0, message.data(), int32_t(message.size()), response.data(),
                                uint32_t(response.size()), true);
      Write("receive_message_fuzz", std::string("command-") + c.name,
            Concat({{0xC0 | 0x10 | 0x20 | 0x07}, sizes, rig.CameraBytes()}));
    }
  }
}

// --- file_list_fuzz, feature_list_fuzz, tag_list_fuzz, capability_fuzz, download_answer_fuzz ---
void AnswerSeeds() {
  Rig rig(1023, 1023);
  if (!rig.Open()) {
    std::fprintf(stderr, "make_seeds: the emulated camera did not answer the handshake\n");
    std::exit(1);
  }

  // Folder items (74) for the target's folder choices 0 (drive 1, FOLDER/) and 1 (drive 0, the
  // top folder): the camera's answers for DCIM/ and drive 1's top folder.
  const struct {
    const char* name;
    const char* folder;
    uint8_t mode;
  } folderCases[] = {{"folder-dcim", "DCIM/", 0x00}, {"folder-top", "", 0x08}};
  for (const auto& [name, folder, mode] : folderCases) {
    Bytes request = Request(layout::FolderRequest::kSize, kavlo::kCmdGetFolderItems);
    const kavlo::CameraFileRef ref = Ref(1, folder, "");
    std::memcpy(request.data() + layout::FolderRequest::kDrive, &ref,
                layout::FileRefLayout::kDriveAndFolderSize);
    Write("file_list_fuzz", name,
          Concat({{mode}, Answer(rig, kavlo::kCmdGetFolderItems, request)}));
  }
  // The whole camera: the file list (64, scope 1) and the folder list (81).
  Bytes every = Request(layout::FileListRequest::kSize, kavlo::kCmdGetFileList);
  kavlo::wire::PutBe32(every.data() + layout::FileListRequest::kScope, 1);
  const Bytes files = Answer(rig, kavlo::kCmdGetFileList, every);
  const Bytes folders = Answer(rig, kavlo::kCmdGetFolderList);
  Write("file_list_fuzz", "whole-camera",
        Concat({{0x01}, Be16(uint16_t(files.size())), files, folders}));
  Write("file_list_fuzz", "file-lengths", Concat({{0x04}, files}));
  Write("file_list_fuzz", "folders-alone", Concat({{0x05}, folders}));
  Write("file_list_fuzz", "new-files", Concat({{0x02}, Answer(rig, kavlo::kCmdGetNewFileList)}));
  Write("file_list_fuzz", "system-files",
        Concat({{0x03}, Answer(rig, kavlo::kCmdGetSystemFileList)}));

  // The feature list (bare 17), also a tag list; the identity list (1) and one feature (17).
  const Bytes features = Answer(rig, kavlo::kCmdGetFeatures);
  Write("feature_list_fuzz", "features", Concat({{0x00}, features}));
  Write("tag_list_fuzz", "features", features);
  Write("tag_list_fuzz", "identity", Answer(rig, kavlo::kCmdGetIdentity));
  for (const emu::EmulatedFeature& f : rig.camera->Model().features.features) {
    Bytes one = Request(layout::FeatureRequest::kValue, kavlo::kCmdGetFeatures);
    kavlo::wire::PutBe32(one.data() + layout::FeatureRequest::kFeature, f.current.name);
    Write("tag_list_fuzz", "feature-" + std::to_string(f.current.name),
          Answer(rig, kavlo::kCmdGetFeatures, one));
    Bytes capability = Request(layout::FeatureRequest::kValue, kavlo::kCmdGetCapability);
    kavlo::wire::PutBe32(capability.data() + layout::FeatureRequest::kFeature, f.current.name);
    const Bytes answer = Answer(rig, kavlo::kCmdGetCapability, capability);
    if (kavlo::wire::StatusWord(answer).value_or(1) == 0)
      Write("capability_fuzz", "feature-" + std::to_string(f.current.name), answer);
  }

  // Download answers (66): the first chunk of the file (mode 1 + the expected offset 0), a later
  // chunk (offset 1024, mode byte 1 | 1 << 3), the first audio chunk (mode 3 | 4) and the
  // thumbnail to convert (mode 2).
  const kavlo::CameraFileRef pic = Ref(1, "DCIM/", "PIC00001.JPG");
  Write("download_answer_fuzz", "first-chunk",
        Concat({{0x05},
                Answer(rig, kavlo::kCmdGetData, ReadRequest(pic, kavlo::kSelectWholeFile, 0))}));
  Write("download_answer_fuzz", "later-chunk",
        Concat({{0x01 | (1 << 3)},
                Answer(rig, kavlo::kCmdGetData, ReadRequest(pic, kavlo::kSelectWholeFile, 1024))}));
  Write(
      "download_answer_fuzz", "audio-chunk",
      Concat({{0x07}, Answer(rig, kavlo::kCmdGetData, ReadRequest(pic, kavlo::kSelectAudio, 0))}));
  Write("download_answer_fuzz", "thumbnail",
        Concat({{0x02},
                Answer(rig, kavlo::kCmdGetData, ReadRequest(pic, kavlo::kSelectThumbnail, 0))}));
}

// --- regedit4_fuzz: the registry file of a registered module, and one a person has edited ---
void RegistrySeeds() {
  kavlo::MemoryRegistry registry;
  kavlo::SetModuleRegistry(&registry);
  if (DllRegisterServer() != S_OK) {
    std::fprintf(stderr, "make_seeds: the module did not register\n");
    std::exit(1);
  }
  kavlo::SetModuleRegistry(nullptr);
  const std::string text = kavlo::WriteRegedit4(registry);
  Write("regedit4_fuzz", "registered", Bytes(text.begin(), text.end()));
  const std::string edited = text +
                             "; added by hand\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
                             "\"Bytes\"=hex:01,02,\\\r\n  03\r\n\r\n"
                             "[-HKEY_CLASSES_ROOT\\Gone]\r\n";
  Write("regedit4_fuzz", "edited", Bytes(edited.begin(), edited.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds FOLDER\n");
    return 2;
  }
  g_root = argv[1];
  HandshakeSeeds();
  TransferSeeds();
  AnswerSeeds();
  RegistrySeeds();
  std::printf("make_seeds: %d seeds in %s\n", g_written, argv[1]);
  return 0;
}
