// get, get-all, put: downloads from the camera and uploads to it.
#include <vector>

#include "bitmap_file.h"
#include "commands.h"
#include "parse_values.h"
#include "transfers.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

constexpr size_t kMaxUpload = size_t(1) << 30;

struct GetOptions {
  std::string path;
  std::string type = "file";
  std::string output;
  bool overwrite = false;
};

struct GetAllOptions {
  std::string folder = ".";
  bool skipExisting = false;
  bool overwrite = false;
};

struct PutOptions {
  std::string local;
  std::string path;
  std::string type = "file";
};

}  // namespace

void RegisterTransferCommands(CommandSet& set) {
  auto get = Options<GetOptions>();
  CLI::App* getCommand = AddCommand(set, "get", "download a file, or its audio, thumbnail or screennail",
                                    [get](Session& s) {
    const uint32_t type = DownloadType(get->type);
    if (type == 0) return UsageError("get --type: one of file, audo, thum, rthm, snal, rscn, bkst");
    std::string output = get->output, error;
    if (output.empty() && !DefaultOutputName(get->path, type, output, error))
      return s.LocalFailure(get->path + ": " + error);
    json record;
    if (int status = DownloadToFile(s, get->path, type, output, get->overwrite, record);
        status != kExitOk)
      return status;
    return s.Done(record);
  });
  getCommand->add_option("PATH", get->path, "camera path, as in 1:DCIM/PIC00001.JPG")->required();
  getCommand->add_option("--type", get->type,
                         "file (default), audo, thum (.bmp), rthm, snal (.bmp), rscn, bkst (.bmp)");
  getCommand->add_option("-o,--output", get->output, "local file (default: the camera's name)")
      ->type_name("OUT");
  getCommand->add_flag("--overwrite", get->overwrite, "replace OUT if it exists");

  auto all = Options<GetAllOptions>();
  CLI::App* getAll = AddCommand(set, "get-all", "download every file, mirroring the camera's folders",
                                [all](Session& s) {
    json files;
    if (int status = DownloadAll(s, all->folder, all->skipExisting, all->overwrite, false, files);
        status != kExitOk)
      return status;
    return s.Done({{"files", files}});
  });
  getAll->add_option("-o,--output", all->folder, "local folder (default: the current one)")
      ->type_name("DIR");
  getAll->add_flag("--skip-existing", all->skipExisting, "leave files that exist and go on");
  getAll->add_flag("--overwrite", all->overwrite, "replace files that exist");

  auto put = Options<PutOptions>();
  CLI::App* putCommand = AddCommand(set, "put", "upload a local file (or a .bmp as a picture with --type bkst)",
                                    [put](Session& s) {
    if (put->type != "file" && put->type != "bkst") return UsageError("put --type: file or bkst");
    HostFileRef ref;
    std::vector<uint8_t> bytes, dib;
    std::string error;
    if (!ParseCameraPath(put->path, ref, error)) return UsageError(error);
    if (!ReadLocalFile(put->local, kMaxUpload, bytes, error)) return s.LocalFailure(error);
    const bool picture = put->type == "bkst";
    if (picture && !BmpFileToDib(bytes, dib, error)) return s.LocalFailure(put->local + ": " + error);
    const std::vector<uint8_t>& data = picture ? dib : bytes;
    HGLOBAL block = GlobalAlloc(GHND, data.empty() ? 1 : data.size());
    if (!block) return s.LocalFailure("out of memory");
    if (auto* p = static_cast<uint8_t*>(GlobalLock(block))) {
      std::copy(data.begin(), data.end(), p);
      GlobalUnlock(block);
    }
    s.ExpectTransfer(data.size());
    const LONG r = s.Ctrl().SetData(LONG(FourCC(picture ? "bkst" : "file")), &ref, 0, block,
                                    LONG(data.size()));
    GlobalFree(block);
    if (r != 0) return s.Failed(r, "uploading " + put->local);
    return s.Done({{"path", put->path}, {"size", data.size()}});
  });
  putCommand->add_option("LOCAL", put->local, "the local file")->required();
  putCommand->add_option("PATH", put->path, "camera path to write, as in 1:DCIM/NEW.JPG")->required();
  putCommand->add_option("--type", put->type, "file (default) or bkst (a .bmp, sent as JPEG)");
}

}  // namespace kavlo::cli
