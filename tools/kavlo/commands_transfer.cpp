// get, get-all, put: downloads from the camera and uploads to it.
#include <memory>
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
  CLI::App* getCommand = AddPlannedCommand(
      set, "get", "download a file, or its audio, thumbnail or screennail", [get](Session& s) {
        const uint32_t type = DownloadType(get->type);
        if (type == 0)
          return Refused(UsageError("get --type: one of file, audo, thum, rthm, snal, rscn, bkst"));
        HostFileRef ref;
        std::string output = get->output, error;
        if (!ParseCameraPath(get->path, ref, error)) return Refused(UsageError(error));
        get->path = WithDefaultDrive(get->path);  // as the camera will read it
        if (output.empty() && !DefaultOutputName(get->path, type, output, error))
          return Refused(s.LocalFailure(get->path + ": " + error));
        return CommandPlan{
            [path = get->path, type, output, overwrite = get->overwrite](Session& s) {
              json record;
              if (int status = DownloadToFile(s, path, type, output, overwrite, record);
                  status != kExitOk)
                return status;
              return s.Done(record);
            }};
      });
  getCommand->add_option("PATH", get->path, "camera path, as in 1:DCIM/PIC00001.JPG")->required();
  getCommand->add_option("--type", get->type,
                         "file (default), audo, thum (.bmp), rthm, snal (.bmp), rscn, bkst (.bmp)");
  getCommand->add_option("-o,--output", get->output, "local file (default: the camera's name)")
      ->type_name("OUT");
  getCommand->add_flag("--overwrite", get->overwrite, "replace OUT if it exists");

  auto all = Options<GetAllOptions>();
  CLI::App* getAll = AddCommand(
      set, "get-all", "download every file, mirroring the camera's folders", [all](Session& s) {
        json files;
        if (int status =
                DownloadAll(s, all->folder, all->skipExisting, all->overwrite, false, files);
            status != kExitOk)
          return status;
        return s.Done({{"files", files}});
      });
  getAll->add_option("-o,--output", all->folder, "local folder (default: the current one)")
      ->type_name("DIR");
  getAll->add_flag("--skip-existing", all->skipExisting, "leave files that exist and go on");
  getAll->add_flag("--overwrite", all->overwrite, "replace files that exist");

  auto put = Options<PutOptions>();
  CLI::App* putCommand = AddPlannedCommand(
      set, "put", "upload a local file (or a .bmp as a picture with --type bkst)",
      [put](Session& s) {
        if (put->type != "file" && put->type != "bkst")
          return Refused(UsageError("put --type: file or bkst"));
        HostFileRef ref;
        std::vector<uint8_t> bytes, dib;
        std::string error;
        if (!ParseCameraPath(put->path, ref, error)) return Refused(UsageError(error));
        // The local file is read before connecting: a missing or unusable one costs no connect.
        if (!ReadLocalFile(put->local, kMaxUpload, bytes, error))
          return Refused(s.LocalFailure(error));
        const bool picture = put->type == "bkst";
        if (picture && !BmpFileToDib(bytes, dib, error))
          return Refused(s.LocalFailure(put->local + ": " + error));
        auto data = std::make_shared<const std::vector<uint8_t>>(std::move(picture ? dib : bytes));
        return CommandPlan{
            [ref, data, picture, local = put->local, path = put->path](Session& s) mutable {
              HGLOBAL block = GlobalAlloc(GHND, data->empty() ? 1 : data->size());
              if (!block) return s.LocalFailure("out of memory");
              if (auto* p = static_cast<uint8_t*>(GlobalLock(block))) {
                std::copy(data->begin(), data->end(), p);
                GlobalUnlock(block);
              }
              s.ExpectTransfer(data->size());
              const LONG r = s.Ctrl().SetData(LONG(FourCC(picture ? "bkst" : "file")), &ref, 0,
                                              block, LONG(data->size()));
              GlobalFree(block);
              if (r != 0) return s.Failed(r, "uploading " + local);
              return s.Done({{"path", path}, {"size", data->size()}});
            }};
      });
  putCommand->add_option("LOCAL", put->local, "the local file")->required();
  putCommand->add_option("PATH", put->path, "camera path to write, as in 1:DCIM/NEW.JPG")
      ->required();
  putCommand->add_option("--type", put->type, "file (default) or bkst (a .bmp, sent as JPEG)");
}

}  // namespace kavlo::cli
