// Soak: thousands of exchanges and hundreds of downloads and uploads against the emulated camera,
// with faults injected at random at a stated rate from a fixed seed, every byte that crosses the
// line verified by its SHA-256.
//
// In virtual time (always): the control over the emulated world, the camera's engine committing
// one fault, drawn from the table below, before the chosen share of the operations. Each fault
// states what is a correct outcome: success (the data verified), or a failure with one of the
// codes it lists. With --pty, also in real time over a pseudo-terminal against `kavlo emulate`
// (bench/soak_pty.h), for the descriptors and resident memory of both sides, and with the kavlo
// program's own downloads and uploads interrupted by Ctrl-C, for the partial files either side
// may leave.
//
// It prints operations, faults injected, operations that failed with a correct code, bytes
// verified, and the figures that must be 0: operations failed with a wrong code, operations that
// failed without a fault, wrong answers, corrupted bytes, leaked blocks (the platform's blocks
// still allocated after an operation, from the allocation accounting), partial files left on
// the camera (a failed upload's file the host did not manage to remove) or on the host, and the
// file descriptors gained; and the descriptors and resident memory at the start and at the end.
// Exits 0 when every figure that must be 0 is, 2 when one is not, 1 when it could not run.
//
//   bench_soak [--seed N] [--exchanges N] [--downloads N] [--uploads N] [--fault-rate P]
//              [--pty] [--pty-operations N] [--kavlo PATH]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "emulator/camera_protocol.h"
#include "emulator/emulated_world.h"
#include "emulator/file_system.h"
#include "emulator/protocol_engine.h"
#include "kavlo/kavlo_ctrl.h"
#include "kavlo/results.h"
#include "platform/alloc_testing.h"
#include "process_figures.h"
#include "sha256.h"
#include "soak_pty.h"

namespace {

using namespace kavlo;
using bench::Digest;
using bench::Sha256;
namespace emu = kavlo::emu;
using kavlo::bench::FigureLine;

using Bytes = std::vector<uint8_t>;

struct Options {
  uint64_t seed = 20240501;
  int exchanges = 4000;
  int downloads = 300;
  int uploads = 300;
  double faultRate = 0.25;
  bool pty = false;
  int ptyOperations = 1200;
  std::string kavlo;
};

// --- What the operations are and what a fault allows ---

enum class Op {
  kStatus,
  kIdentity,
  kClock,
  kFeatures,
  kWholeList,
  kFolderList,
  kErase,
  kDownload,
  kUpload
};

const char* OpName(Op op) {
  switch (op) {
    case Op::kStatus:
      return "status";
    case Op::kIdentity:
      return "identity";
    case Op::kClock:
      return "clock";
    case Op::kFeatures:
      return "feature list";
    case Op::kWholeList:
      return "whole-camera list";
    case Op::kFolderList:
      return "folder list";
    case Op::kErase:
      return "erase";
    case Op::kDownload:
      return "download";
    case Op::kUpload:
      return "upload";
  }
  return "?";
}

bool IsList(Op op) {
  return op == Op::kWholeList || op == Op::kFolderList;
}
bool IsFileCommand(Op op) {
  return IsList(op) || op == Op::kErase || op == Op::kDownload || op == Op::kUpload;
}

// What the operation about to run sends, for the faults that aim at one of its commands.
struct OpPlan {
  Op op;
  uint32_t size = 0;     // downloads and uploads: the file's size
  uint16_t command = 0;  // the command a status or a count aims at
};

constexpr uint32_t kChunkSize = 8192;    // the camera's download chunks
constexpr uint32_t kWriteChunk = 17920;  // the control's upload messages

struct Fault {
  const char* name;
  std::function<bool(const OpPlan&)> applies;
  bool reconnectFirst;  // the fault lies in the handshake: the operation starts disconnected
  std::function<void(emu::CameraEngine&, std::mt19937_64&, const OpPlan&)> arm;
  std::vector<LONG> codes;   // the failures that are correct; none: the operation must succeed
  bool shortAnswersAllowed;  // a list or record may lack what the camera has (it was told a lie)
  bool aimed = false;        // aimed at one kind of operation (chosen more often for it)
  // Counted over the run:
  int injected = 0, succeeded = 0, failedRight = 0, failedWrong = 0;
};

bool Always(const OpPlan&) {
  return true;
}

// An erase sent again after its answer was lost: the camera erased the file the first time.
constexpr LONG kEraseRepeated = RESULT_CAMERA_STATUS_BASE - 7;

std::vector<Fault> MakeFaults() {
  using Rng = std::mt19937_64;
  using Cam = emu::CameraEngine;
  const LONG kStatus12 = RESULT_CAMERA_STATUS_BASE - 12;
  std::vector<Fault> f;
  f.push_back({"busy answers, fewer than 4",
               Always,
               false,
               [](Cam& c, Rng& r, const OpPlan&) { c.Faults().busyCommands = 1 + int(r() % 3); },
               {},
               false});
  f.push_back({"busy answers to all 4 attempts",
               Always,
               false,
               [](Cam& c, Rng&, const OpPlan&) { c.Faults().busyCommands = 4; },
               {kStatus12},
               false});
  f.push_back(
      {"control word refused once or twice",
       Always,
       false,
       [](Cam& c, Rng& r, const OpPlan&) { c.Faults().refusedControlWords = 1 + int(r() % 2); },
       {},
       false});
  f.push_back({"control words refused for good",
               Always,
               false,
               [](Cam& c, Rng&, const OpPlan&) { c.Faults().refusedControlWords = -1; },
               {RESULT_COMM_FAILED},
               false});
  f.push_back({"opening command refused twice",
               Always,
               true,
               [](Cam& c, Rng&, const OpPlan&) { c.Faults().refusedControlWords = 2; },
               {RESULT_NO_CAMERA},
               false});
  f.push_back({"silence at the opening command",
               Always,
               true,
               [](Cam& c, Rng&, const OpPlan&) {
                 c.Faults().silentAfterCommands = 0;
                 c.Faults().silenceEndsOnWake = false;
               },
               {RESULT_NO_CAMERA},
               false});
  f.push_back({"a response stops once",
               Always,
               false,
               [](Cam& c, Rng& r, const OpPlan&) {
                 c.Faults().stalledResponses = 1;
                 c.Faults().stalledBlockBytes = uint32_t(r() % 40);
               },
               {},
               false});
  f.push_back({"responses stop 2 to 4 times",
               Always,
               false,
               [](Cam& c, Rng& r, const OpPlan&) {
                 c.Faults().stalledResponses = 2 + int(r() % 3);
                 c.Faults().stalledBlockBytes = uint32_t(r() % 40);
               },
               {RESULT_COMM_FAILED},
               false});
  f.push_back({"silence until the next wake",
               Always,
               false,
               [](Cam& c, Rng& r, const OpPlan&) { c.Faults().silentAfterCommands = int(r() % 2); },
               {},
               false});
  f.push_back({"silence for good",
               Always,
               false,
               [](Cam& c, Rng&, const OpPlan&) {
                 c.Faults().silentAfterCommands = 0;
                 c.Faults().silenceEndsOnWake = false;
               },
               {RESULT_COMM_FAILED},
               false});
  f.push_back({"length field longer than the answer",
               Always,
               false,
               [](Cam& c, Rng& r, const OpPlan&) {
                 const uint32_t lies[3] = {60000, 70000, 0xFFFFFFFFu};
                 c.Faults().lengthField = lies[r() % 3];
               },
               {RESULT_COMM_FAILED},
               false});
  f.push_back(
      {"length field shorter than the answer",
       Always,
       false,
       [](Cam& c, Rng& r, const OpPlan&) { c.Faults().lengthField = 8 + uint32_t(r() % 40); },
       {RESULT_COMM_FAILED, RESULT_BAD_RESPONSE},
       true});
  f.push_back({"wrong end word",
               Always,
               false,
               [](Cam& c, Rng&, const OpPlan&) { c.Faults().endWord = 0x0101; },
               {RESULT_COMM_FAILED},
               false});
  f.push_back(
      {"blocks shorter than announced",
       Always,
       false,
       [](Cam& c, Rng& r, const OpPlan&) { c.Faults().blockDataSize = uint16_t(100 + r() % 800); },
       {RESULT_COMM_FAILED},
       false});
  f.push_back(
      {"blocks longer than announced",
       Always,
       false,
       [](Cam& c, Rng& r, const OpPlan&) { c.Faults().blockDataSize = uint16_t(1022 + r() % 2); },
       {RESULT_COMM_FAILED, RESULT_BAD_RESPONSE},
       false});
  f.push_back({"a chunk that lies",
               [](const OpPlan& p) { return p.op == Op::kDownload; },
               false,
               [](Cam& c, Rng& r, const OpPlan& p) {
                 const uint32_t chunks =
                     std::max<uint32_t>(1, (p.size + kChunkSize - 1) / kChunkSize);
                 const uint32_t i = uint32_t(r() % chunks);
                 const uint32_t length = std::min(kChunkSize, p.size - i * kChunkSize);
                 emu::ChunkLie lie;
                 switch (r() % 3) {
                   case 0:
                     lie.offset = i * kChunkSize + 1;
                     break;
                   case 1:
                     lie.totalSize = p.size + 1;
                     break;
                   default:
                     lie.carriedBytes = length - 1;
                     break;
                 }
                 c.Model().transfer.chunkLies[i] = lie;
               },
               {RESULT_BAD_RESPONSE},
               false});
  f.push_back({"chunks without data",
               [](const OpPlan& p) { return p.op == Op::kDownload; },
               false,
               [](Cam& c, Rng&, const OpPlan&) { c.Model().transfer.emptyChunks = -1; },
               {RESULT_BAD_RESPONSE},
               false});
  f.push_back({"a write refused with a status",
               [](const OpPlan& p) { return p.op == Op::kUpload; },
               false,
               [](Cam& c, Rng& r, const OpPlan& p) {
                 c.Model().transfer.writeStatus[uint32_t(r() % (p.size / kWriteChunk + 1))] = 9;
               },
               {RESULT_CAMERA_STATUS_BASE - 9},
               false});
  f.push_back({"file command refused with a status",
               [](const OpPlan& p) { return IsFileCommand(p.op); },
               false,
               [](Cam& c, Rng&, const OpPlan& p) { c.Model().files.forcedStatus[p.command] = 7; },
               {RESULT_CAMERA_STATUS_BASE - 7},
               false});
  f.push_back({"list count that lies",
               [](const OpPlan& p) { return IsList(p.op); },
               false,
               [](Cam& c, Rng& r, const OpPlan& p) {
                 c.Model().files.countOverride[p.command] = (r() & 1) ? 0xFFFFFFFFu : 5000u;
               },
               {},
               true});
  for (Fault& fault : f) {
    // A fault that may lose the answer of a command the camera has carried out: when the command
    // is sent again, an erase finds no file.
    const std::string name = fault.name;
    if (name.find("stop") != std::string::npos) fault.codes.push_back(kEraseRepeated);
    fault.aimed = !fault.applies(OpPlan{Op::kStatus});
  }
  f.push_back({"first beacon wrong",
               Always,
               true,
               [](Cam& c, Rng&, const OpPlan&) { c.Faults().wrongBeacons = 1; },
               {},
               false});
  f.push_back({"beacon wrong twice",
               Always,
               true,
               [](Cam& c, Rng&, const OpPlan&) { c.Faults().wrongBeacons = 2; },
               {RESULT_NO_CAMERA},
               false});
  f.push_back({"speed request unanswered",
               Always,
               true,
               [](Cam& c, Rng&, const OpPlan&) { c.Faults().ignoredSpeedRequests = 1; },
               {RESULT_NO_CAMERA},
               false});
  f.push_back(
      {"another rate granted",
       Always,
       true,
       [](Cam& c, Rng& r, const OpPlan&) { c.Faults().grantedRate = (r() & 1) ? 57600u : 38400u; },
       {},
       false});
  return f;
}

// --- The virtual-time run ---

std::string CameraPath(int32_t drive, const std::string& folder, const std::string& name) {
  return std::to_string(drive) + ":" + folder + name;
}

HostFileRef Ref(const std::string& path) {
  HostFileRef ref{};
  ref.kind = 1;
  std::snprintf(ref.path, sizeof ref.path, "%s", path.c_str());
  return ref;
}

Bytes RandomBytes(std::mt19937_64& rng, size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t v = rng();
    for (size_t j = 0; j < 8 && i + j < size; ++j) bytes[i + j] = uint8_t(v >> (8 * j));
  }
  return bytes;
}

struct Totals {
  uint64_t operations = 0, commands = 0, faults = 0;
  uint64_t downloads = 0, uploads = 0, exchanges = 0;
  uint64_t failedRight = 0, failedWrong = 0, failedWithoutFault = 0, wrongAnswers = 0;
  uint64_t bytesVerified = 0, bytesDownloaded = 0, bytesUploaded = 0, corruptedBytes = 0;
  uint64_t leakedBlocks = 0;
  uint64_t uploadsFailed = 0, filesLeftByFailedUploads = 0, partialFilesOnCamera = 0;
  uint64_t virtualMs = 0;
};

// How an operation's result compares with the truth: the same, short of something the camera
// has (a list without some of its entries, a record with some fields empty), or wrong.
enum class Check { kExact, kShort, kWrong };

// A record against the camera's: kShort when every byte that differs is 0 (a field left empty).
template <typename Record>
Check CompareRecord(const Record& got, const Record& truth) {
  const auto* g = reinterpret_cast<const uint8_t*>(&got);
  const auto* t = reinterpret_cast<const uint8_t*>(&truth);
  Check check = Check::kExact;
  for (size_t i = 0; i < sizeof(Record); ++i) {
    if (g[i] == t[i]) continue;
    if (g[i] != 0) return Check::kWrong;
    check = Check::kShort;
  }
  return check;
}

class VirtualSoak {
 public:
  VirtualSoak(const Options& options) : options_(options), rng_(options.seed) {
    camera_ = &world_.AttachCamera(1);
    ShapeCamera();
    ctrl_ = std::make_unique<CKavloCtrl>(world_.Ports(), &world_.Clock());
    FeatureValueRecord port{FourCC("cmpt"), TAG_INTEGER, {1}};  // COM1 only: no search
    ctrl_->SetFeature(&port);
    faults_ = MakeFaults();
  }

  bool Run(Totals& t, bench::ProcessFigures& start, bench::ProcessFigures& end) {
    if (!TakeReferences()) return false;
    start = bench::ReadProcessFigures();
    blocksBaseline_ = OutstandingBlocks(AllocKind::kAny);
    const uint64_t startNs = world_.Clock().NowNs();
    const uint64_t startCommands = camera_->ReceivedCount();

    int left[3] = {options_.exchanges, options_.downloads, options_.uploads};
    const int total = left[0] + left[1] + left[2];
    for (int done = 1; left[0] + left[1] + left[2] > 0; ++done) {
      const uint64_t pick = rng_() % uint64_t(left[0] + left[1] + left[2]);
      const int kind = pick < uint64_t(left[0]) ? 0 : pick < uint64_t(left[0] + left[1]) ? 1 : 2;
      --left[kind];
      OpPlan plan = Plan(kind);
      RunOne(plan, t);
      world_.Log().Clear();  // the wire log would otherwise hold every byte of the run
      if (done % std::max(1, total / 10) == 0)
        rssSamples_ += " " + std::to_string(bench::ReadProcessFigures().rssKb);
    }
    CheckCameraFiles(t);
    t.commands = camera_->ReceivedCount() - startCommands;
    t.virtualMs = (world_.Clock().NowNs() - startNs) / 1000000;
    ctrl_->Connect(FALSE);
    end = bench::ReadProcessFigures();
    return true;
  }

  const std::vector<Fault>& Faults() const { return faults_; }
  // The resident memory at every tenth of the run, in kB.
  const std::string& RssSamples() const { return rssSamples_; }

 private:
  void ShapeCamera() {
    emu::FileSystemModel& fs = camera_->Model().files;
    fs.AddFolder(1, "DCIM/");
    fs.AddFolder(1, "DCIM/SUB/");
    camera_->Model().transfer.chunkSize = kChunkSize;
    // Sizes at the edges of blocks, chunks and messages, and others at random.
    std::vector<uint32_t> sizes = {1, 1017, 1021, 1022, 8191, 8192, 8193, 17920, 17921, 65535};
    while (sizes.size() < 24) sizes.push_back(1 + uint32_t(rng_() % 150000));
    for (size_t i = 0; i < sizes.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "PIC%05u.JPG", unsigned(i + 1) % 100000);
      Bytes content = RandomBytes(rng_, sizes[i]);
      expected_[CameraPath(1, "DCIM/", name)] = Sha256(content);
      originals_.push_back(CameraPath(1, "DCIM/", name));
      fs.AddFile(1, "DCIM/", name, std::move(content));
    }
  }

  // The records of a camera without faults, which every later successful answer must equal.
  bool TakeReferences() {
    if (ctrl_->GetStatus(&status_) != 0 || ctrl_->GetSpecification(&specification_) != 0 ||
        ctrl_->GetClock(&clock_) != 0)
      return false;
    LONG count = 0;
    LONG* codes = nullptr;
    if (ctrl_->GetFeatureList(&count, &codes) != 0) return false;
    features_.assign(codes, codes + count);
    CoTaskMemFree(codes);
    return true;
  }

  OpPlan Plan(int kind) {
    OpPlan plan{Op::kStatus};
    if (kind == 1) {
      plan.op = Op::kDownload;
      plan.command = emu::command::kReadData;
    } else if (kind == 2) {
      plan.op = Op::kUpload;
      plan.command = emu::command::kWriteData;
      plan.size = uint32_t(rng_() % 5 == 0 ? rng_() % 3 * kWriteChunk : 1 + rng_() % 60000);
    } else {
      const Op ops[] = {Op::kStatus,    Op::kIdentity,   Op::kClock, Op::kFeatures,
                        Op::kWholeList, Op::kFolderList, Op::kErase};
      plan.op = ops[rng_() % 7];
      if (plan.op == Op::kErase && uploaded_.size() < 8) plan.op = Op::kStatus;
      if (plan.op == Op::kWholeList)
        plan.command = (rng_() & 1) ? emu::command::kFileList : emu::command::kFolderList;
      if (plan.op == Op::kFolderList) plan.command = emu::command::kFolderItems;
      if (plan.op == Op::kErase) plan.command = emu::command::kEraseFile;
    }
    return plan;
  }

  void RunOne(OpPlan& plan, Totals& t) {
    ++t.operations;
    // The file a download reads, or an upload writes.
    std::string path;
    Bytes upload;
    if (plan.op == Op::kDownload) {
      // Files of 0 bytes are not downloaded: GetData refuses them (RESULT_INVALID_ARG).
      std::vector<std::string> pool = originals_;
      if (rng_() & 1)
        for (const std::string& p : uploaded_)
          if (FileSize(p) > 0) pool.push_back(p);
      path = pool[rng_() % pool.size()];
      plan.size = FileSize(path);
    } else if (plan.op == Op::kUpload) {
      char name[32];
      std::snprintf(name, sizeof name, "UP%06u.BIN", ++uploadNumber_ % 1000000);
      path = CameraPath(1, (rng_() & 1) ? "DCIM/" : "DCIM/SUB/", name);
      upload = RandomBytes(rng_, plan.size);
    } else if (plan.op == Op::kErase) {
      path = uploaded_.front();
    }

    Fault* fault = nullptr;
    if (std::uniform_real_distribution<double>(0, 1)(rng_) < options_.faultRate) {
      // Half the faults of an operation that has faults of its own are those.
      std::vector<Fault*> fitting, aimed;
      for (Fault& f : faults_) {
        if (!f.applies(plan)) continue;
        fitting.push_back(&f);
        if (f.aimed) aimed.push_back(&f);
      }
      const std::vector<Fault*>& from = !aimed.empty() && (rng_() & 1) ? aimed : fitting;
      fault = from[rng_() % from.size()];
      ++fault->injected;
      ++t.faults;
      // A fault of the handshake meets an operation that must connect; every other fault meets
      // one whose link is up (a connect without faults first, when an earlier operation left the
      // link down), so that what it does is what the table says.
      if (fault->reconnectFirst) {
        ctrl_->Connect(FALSE);
      } else {
        BOOL connected = FALSE;
        ctrl_->IsConnected(&connected);
        if (!connected && ctrl_->Connect(TRUE) != 0) {
          ++t.failedWithoutFault;
          std::printf("  the connect before %s failed\n", OpName(plan.op));
        }
      }
      fault->arm(*camera_, rng_, plan);
    }

    Check check = Check::kExact;
    const LONG r = Perform(plan, path, upload, t, &check);
    Disarm();

    if (r == 0) {
      const bool right =
          check == Check::kExact || (check == Check::kShort && fault && fault->shortAnswersAllowed);
      if (!right) {
        ++t.wrongAnswers;
        std::printf("  wrong answer: %s %s under %s\n", OpName(plan.op), path.c_str(),
                    fault ? fault->name : "no fault");
      }
      if (fault) ++fault->succeeded;
    } else if (!fault) {
      ++t.failedWithoutFault;
      std::printf("  %s %s failed without a fault: %s\n", OpName(plan.op), path.c_str(),
                  ResultName(r));
    } else if (std::find(fault->codes.begin(), fault->codes.end(), r) != fault->codes.end()) {
      ++fault->failedRight;
      ++t.failedRight;
    } else {
      ++fault->failedWrong;
      ++t.failedWrong;
      std::printf("  %s %s under %s failed with %s\n", OpName(plan.op), path.c_str(), fault->name,
                  ResultName(r));
    }
    if (plan.op == Op::kUpload && r != 0) CleanUpFailedUpload(path, t);

    // Everything the control handed out has been freed: the platform's blocks are as before.
    const size_t blocks = OutstandingBlocks(AllocKind::kAny);
    if (blocks != blocksBaseline_) {
      std::printf("  %s %s left %zd blocks\n", OpName(plan.op), path.c_str(),
                  ssize_t(blocks) - ssize_t(blocksBaseline_));
      t.leakedBlocks += blocks > blocksBaseline_ ? blocks - blocksBaseline_ : 0;
      blocksBaseline_ = blocks;
    }
  }

  // Runs the operation and compares what it gave with the truth in *check.
  LONG Perform(const OpPlan& plan, const std::string& path, const Bytes& upload, Totals& t,
               Check* check) {
    switch (plan.op) {
      case Op::kStatus: {
        ++t.exchanges;
        StatusRecord record{};
        const LONG r = ctrl_->GetStatus(&record);
        if (r == 0) *check = CompareRecord(record, status_);
        return r;
      }
      case Op::kIdentity: {
        ++t.exchanges;
        SpecificationRecord record{};
        const LONG r = ctrl_->GetSpecification(&record);
        if (r == 0) *check = CompareRecord(record, specification_);
        return r;
      }
      case Op::kClock: {
        ++t.exchanges;
        HostDateTime record{};
        const LONG r = ctrl_->GetClock(&record);
        if (r == 0) *check = CompareRecord(record, clock_);
        return r;
      }
      case Op::kFeatures: {
        ++t.exchanges;
        LONG count = 0;
        LONG* codes = nullptr;
        const LONG r = ctrl_->GetFeatureList(&count, &codes);
        if (r == 0 && std::vector<LONG>(codes, codes + count) != features_) *check = Check::kWrong;
        if (codes) CoTaskMemFree(codes);
        return r;
      }
      case Op::kWholeList:
      case Op::kFolderList: {
        ++t.exchanges;
        const bool whole = plan.op == Op::kWholeList;
        const HostFileRef folder = Ref("1:DCIM/");
        LONG count = 0;
        HostFileRef* list = nullptr;
        const LONG r = ctrl_->GetFileList(whole ? nullptr : &folder, &count, &list);
        if (r == 0) *check = CompareList(list, count, whole);
        if (list) CoTaskMemFree(list);
        return r;
      }
      case Op::kErase: {
        ++t.exchanges;
        const HostFileRef ref = Ref(path);
        const LONG r = ctrl_->EraseFile(&ref);
        const bool gone = !OnCamera(path);
        if (r == 0 && !gone) *check = Check::kWrong;
        if (gone) Forget(path);
        return r;
      }
      case Op::kDownload: {
        ++t.downloads;
        const HostFileRef ref = Ref(path);
        HGLOBAL data = nullptr;
        LONG size = 0;
        const LONG r = ctrl_->GetData(LONG(FourCC("file")), &ref, 0, &data, &size);
        if (r == 0) {
          const auto* bytes = static_cast<const uint8_t*>(GlobalLock(data));
          const std::span<const uint8_t> got(bytes, size_t(size));
          if (Sha256(got) == expected_[path] && got.size() == plan.size) {
            t.bytesVerified += got.size();
            t.bytesDownloaded += got.size();
          } else {
            *check = Check::kWrong;
            t.corruptedBytes += DifferingBytes(got, CameraContent(path));
          }
          GlobalUnlock(data);
        }
        if (data) GlobalFree(data);
        return r;
      }
      case Op::kUpload: {
        ++t.uploads;
        const HostFileRef ref = Ref(path);
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, upload.empty() ? 1 : upload.size());
        if (auto* p = static_cast<uint8_t*>(GlobalLock(block))) {
          std::copy(upload.begin(), upload.end(), p);
          GlobalUnlock(block);
        }
        const LONG r = ctrl_->SetData(LONG(FourCC("file")), &ref, 0, block, LONG(upload.size()));
        GlobalFree(block);
        if (r == 0) {
          const Bytes* stored = CameraContent(path);
          if (stored && Sha256(*stored) == Sha256(upload)) {
            t.bytesVerified += upload.size();
            t.bytesUploaded += upload.size();
            expected_[path] = Sha256(upload);
            uploaded_.push_back(path);
          } else {
            *check = Check::kWrong;
            t.corruptedBytes += DifferingBytes(upload, stored);
          }
        }
        return r;
      }
    }
    return 0;
  }

  // The entries of a listing against the camera's files: every file the list names must be on
  // the camera; kExact when it names them all, kShort when some are missing.
  Check CompareList(const HostFileRef* list, LONG count, bool whole) {
    std::set<std::string> truth;
    for (const emu::EmulatedFile& f : camera_->Model().files.files)
      if (whole || (f.drive == 1 && f.folderPath == "DCIM/"))
        truth.insert(CameraPath(f.drive, f.folderPath, f.name));
    std::set<std::string> listed;
    for (LONG i = 0; i < count; ++i) {
      const std::string p(list[i].path, strnlen(list[i].path, sizeof list[i].path));
      if (p.empty() || p.back() == '/') continue;  // a folder
      if (!truth.count(p) || !listed.insert(p).second) return Check::kWrong;
    }
    return listed.size() == truth.size() ? Check::kExact : Check::kShort;
  }

  // A failed upload may have left part of its file on the camera; the host removes it, as a
  // careful host does, and the file must be gone afterwards.
  void CleanUpFailedUpload(const std::string& path, Totals& t) {
    ++t.uploadsFailed;
    if (!OnCamera(path)) return;
    ++t.filesLeftByFailedUploads;
    const HostFileRef ref = Ref(path);
    for (int attempt = 0; attempt < 2 && OnCamera(path); ++attempt) ctrl_->EraseFile(&ref);
    if (OnCamera(path)) {
      ++t.partialFilesOnCamera;
      std::printf("  a failed upload left %s on the camera\n", path.c_str());
    }
  }

  // At the end: every file on the camera is one the soak put there or uploaded whole.
  void CheckCameraFiles(Totals& t) {
    for (const emu::EmulatedFile& f : camera_->Model().files.files) {
      const std::string p = CameraPath(f.drive, f.folderPath, f.name);
      auto known = expected_.find(p);
      if (known == expected_.end() || Sha256(f.content) != known->second) {
        ++t.partialFilesOnCamera;
        std::printf("  %s on the camera is neither an original nor a whole upload\n", p.c_str());
      }
    }
  }

  void Disarm() {
    camera_->Faults() = emu::EngineFaults{};
    emu::TransferModel& transfer = camera_->Model().transfer;
    transfer.chunkLies.clear();
    transfer.chunkAnswersSent = 0;
    transfer.emptyChunks = 0;
    transfer.writeStatus.clear();
    transfer.writesReceived = 0;
    camera_->Model().files.forcedStatus.clear();
    camera_->Model().files.countOverride.clear();
  }

  const emu::EmulatedFile* FindOnCamera(const std::string& path) {
    for (const emu::EmulatedFile& f : camera_->Model().files.files)
      if (CameraPath(f.drive, f.folderPath, f.name) == path) return &f;
    return nullptr;
  }
  bool OnCamera(const std::string& path) { return FindOnCamera(path) != nullptr; }
  const Bytes* CameraContent(const std::string& path) {
    const emu::EmulatedFile* f = FindOnCamera(path);
    return f ? &f->content : nullptr;
  }
  uint32_t FileSize(const std::string& path) {
    const Bytes* content = CameraContent(path);
    return content ? uint32_t(content->size()) : 0;
  }
  void Forget(const std::string& path) {
    uploaded_.erase(std::remove(uploaded_.begin(), uploaded_.end(), path), uploaded_.end());
    expected_.erase(path);
  }

  // Bytes of `got` that differ from `truth` (missing or extra bytes count too).
  static uint64_t DifferingBytes(std::span<const uint8_t> got, const Bytes* truth) {
    if (!truth) return got.size();
    uint64_t differ = 0;
    const size_t common = std::min(got.size(), truth->size());
    for (size_t i = 0; i < common; ++i) differ += got[i] != (*truth)[i];
    return differ + std::max(got.size(), truth->size()) - common;
  }

  Options options_;
  std::mt19937_64 rng_;
  emu::EmulatedWorld world_;
  emu::CameraEngine* camera_ = nullptr;
  std::unique_ptr<CKavloCtrl> ctrl_;
  std::vector<Fault> faults_;
  std::map<std::string, Digest> expected_;  // path -> content of every file that should be there
  std::vector<std::string> originals_;
  std::vector<std::string> uploaded_;
  uint32_t uploadNumber_ = 0;
  size_t blocksBaseline_ = 0;
  std::string rssSamples_;
  StatusRecord status_{};
  SpecificationRecord specification_{};
  HostDateTime clock_{};
  std::vector<LONG> features_;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](auto& value) {
      if (i + 1 >= argc) return false;
      const std::string v = argv[++i];
      if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
        value = v;
      } else if constexpr (std::is_floating_point_v<std::decay_t<decltype(value)>>) {
        value = std::strtod(v.c_str(), nullptr);
      } else {
        value = static_cast<std::decay_t<decltype(value)>>(std::strtoull(v.c_str(), nullptr, 10));
      }
      return true;
    };
    bool ok = true;
    if (a == "--seed")
      ok = next(o.seed);
    else if (a == "--exchanges")
      ok = next(o.exchanges);
    else if (a == "--downloads")
      ok = next(o.downloads);
    else if (a == "--uploads")
      ok = next(o.uploads);
    else if (a == "--fault-rate")
      ok = next(o.faultRate);
    else if (a == "--pty")
      o.pty = true;
    else if (a == "--kavlo")
      ok = next(o.kavlo);
    else if (a == "--pty-operations")
      ok = next(o.ptyOperations);
    else
      ok = false;
    if (!ok) return false;
  }
  return o.faultRate >= 0 && o.faultRate <= 1 && o.exchanges >= 0 && o.downloads >= 0 &&
         o.uploads >= 0 && o.ptyOperations >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: bench_soak [--seed N] [--exchanges N] [--downloads N] [--uploads N] "
                 "[--fault-rate P] [--pty] [--pty-operations N] [--kavlo PATH]\n");
    return 1;
  }
  const char* abc = "abc";
  if (bench::Hex(Sha256({reinterpret_cast<const uint8_t*>(abc), 3})) !=
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") {
    std::fprintf(stderr, "bench_soak: the SHA-256 of \"abc\" is wrong\n");
    return 1;
  }

  const auto realStart = std::chrono::steady_clock::now();
  Totals t;
  bench::ProcessFigures start, end;
  VirtualSoak soak(options);
  if (!soak.Run(t, start, end)) {
    std::fprintf(stderr, "bench_soak: the emulated camera did not answer without faults\n");
    return 1;
  }
  const double realS =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();

  std::printf("\nsoak in virtual time: seed %llu, a fault before %.0f%% of the operations\n",
              static_cast<unsigned long long>(options.seed), options.faultRate * 100);
  std::printf("%-38s %8s %9s %12s %12s\n", "fault", "injected", "succeeded", "failed right",
              "failed wrong");
  for (const Fault& f : soak.Faults())
    std::printf("%-38s %8d %9d %12d %12d\n", f.name, f.injected, f.succeeded, f.failedRight,
                f.failedWrong);
  std::printf("\n");
  FigureLine("operations", t.operations);
  FigureLine("  exchanges (records, lists, erases)", t.exchanges);
  FigureLine("  downloads", t.downloads);
  FigureLine("  uploads", t.uploads);
  FigureLine("command messages the camera received", t.commands);
  FigureLine("faults injected", t.faults);
  FigureLine("operations failed with a correct code", t.failedRight);
  FigureLine("bytes verified (SHA-256)", t.bytesVerified);
  FigureLine("  downloaded", t.bytesDownloaded);
  FigureLine("  uploaded", t.bytesUploaded);
  FigureLine("failed uploads", t.uploadsFailed);
  FigureLine("  that left a file the host then erased", t.filesLeftByFailedUploads);
  FigureLine("operations failed with a wrong code", t.failedWrong, "must be 0");
  FigureLine("operations failed without a fault", t.failedWithoutFault, "must be 0");
  FigureLine("wrong answers", t.wrongAnswers, "must be 0");
  FigureLine("corrupted bytes", t.corruptedBytes, "must be 0");
  FigureLine("leaked blocks", t.leakedBlocks, "must be 0");
  FigureLine("partial files left on the camera", t.partialFilesOnCamera, "must be 0");
  std::printf("%-44s %12s  the library writes no files in virtual time; see --pty\n",
              "partial files left on the host", "-");
  std::printf("%-44s %5d -> %-5d  host and camera in one process\n", "file descriptors", start.fds,
              end.fds);
  std::printf("%-44s %5llu -> %-5llu kB (peak %llu kB)\n", "resident memory",
              static_cast<unsigned long long>(start.rssKb),
              static_cast<unsigned long long>(end.rssKb),
              static_cast<unsigned long long>(end.peakKb));
  std::printf("%-44s%s kB\n", "  at every tenth of the run", soak.RssSamples().c_str());
  std::printf("%-44s %12.1f s of virtual time in %.1f s\n", "time", t.virtualMs / 1000.0, realS);

  const bool clean = t.failedWrong == 0 && t.failedWithoutFault == 0 && t.wrongAnswers == 0 &&
                     t.corruptedBytes == 0 && t.leakedBlocks == 0 && t.partialFilesOnCamera == 0 &&
                     end.fds == start.fds;
  int pty = 0;
  if (options.pty)
    pty = bench::RunPtySoak(options.seed, options.kavlo, argv[0], options.ptyOperations);
  if (pty == 1) return 1;
  const bool met = clean && pty == 0;
  std::printf("\nsoak: %s\n",
              met ? "every figure that must be 0 is 0" : "a figure that must be 0 is not");
  return met ? 0 : 2;
}
