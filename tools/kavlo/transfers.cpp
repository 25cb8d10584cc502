#include "transfers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "bitmap_file.h"
#include "commands.h"
#include "json_records.h"
#include "output_file.h"
#include "safe_names.h"

namespace kavlo::cli {

using nlohmann::json;

namespace {

struct DataType {
  const char* name;
  uint32_t code;
  const char* suffix;  // added to the camera's file name for the default output name
  bool bitmap;         // the data is a packed DIB, written as a .bmp file
};

const DataType kTypes[] = {
    {"file", FourCC("file"), "", false},           {"audo", FourCC("audo"), ".audio", false},
    {"thum", FourCC("thum"), ".thumb.bmp", true},  {"rthm", FourCC("rthm"), ".thumb.raw", false},
    {"snal", FourCC("snal"), ".screen.bmp", true}, {"rscn", FourCC("rscn"), ".screen.jpg", false},
    {"bkst", FourCC("bkst"), ".bmp", true},
};

const DataType* FindType(uint32_t code) {
  for (const DataType& t : kTypes)
    if (t.code == code) return &t;
  return nullptr;
}

// Frees a global block the control handed out.
struct GlobalBlock {
  HGLOBAL handle = nullptr;
  ~GlobalBlock() {
    if (handle) GlobalFree(handle);
  }
};

// The record of a file get-all did not download: the keys of a downloaded one (its size and,
// without a local name, its output null), "skipped" and the reason.
json NotDownloaded(const std::string& path, const DataType& type, const std::string& output,
                   const std::string& reason) {
  return {{"path", path},    {"type", type.name},
          {"size", nullptr}, {"output", output.empty() ? json() : json(output)},
          {"skipped", true}, {"reason", reason}};
}

bool IsFolderPath(const std::string& path) {
  return !path.empty() && path.back() == '/';
}

bool EnsureFolder(const std::string& folder, std::string& error) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    error = folder + " exists and is not a folder";
    return false;
  }
  if (::mkdir(folder.c_str(), 0755) == 0) return true;
  error = "cannot create " + folder + ": " + std::strerror(errno);
  return false;
}

}  // namespace

uint32_t DownloadType(const std::string& name) {
  for (const DataType& t : kTypes)
    if (name == t.name) return t.code;
  return 0;
}

bool DefaultOutputName(const std::string& cameraPath, uint32_t type, std::string& name,
                       std::string& error) {
  std::string local;
  if (!LocalPathForCamera(cameraPath, local, error)) return false;
  const size_t slash = local.rfind('/');
  const DataType* t = FindType(type);
  name = local.substr(slash == std::string::npos ? 0 : slash + 1) + (t ? t->suffix : "");
  return true;
}

int DownloadToFile(Session& s, const std::string& cameraPath, uint32_t type,
                   const std::string& output, bool overwrite, json& record,
                   const std::string& shownPath) {
  const std::string& shown = shownPath.empty() ? cameraPath : shownPath;
  const DataType* t = FindType(type);
  if (!t) return UsageError("unknown data type");
  HostFileRef ref;
  std::string error;
  if (!ParseCameraPath(cameraPath, ref, error)) return UsageError(error);
  if (!overwrite && LocalNameExists(output))
    return s.LocalFailure(output + " exists already (give --overwrite to replace it)");

  // The file's length lets the progress display show bytes and time left.
  uint64_t expected = 0;
  if (type == FourCC("file") || type == FourCC("bkst")) {
    FileInfo info{};
    if (s.Ctrl().GetFileInfo(&ref, &info) == 0 && info.fileLength > 0) expected = info.fileLength;
  }
  s.ExpectTransfer(expected);

  GlobalBlock block;
  LONG size = 0;
  if (LONG r = s.Ctrl().GetData(LONG(type), &ref, 0, &block.handle, &size); r != 0)
    return s.Failed(r, "downloading " + shown);
  const SIZE_T held = block.handle ? GlobalSize(block.handle) : 0;
  const auto* bytes =
      block.handle ? static_cast<const uint8_t*>(GlobalLock(block.handle)) : nullptr;
  // Only the bytes the block holds count, whatever the size says.
  const std::span<const uint8_t> data(
      bytes, bytes ? std::min<SIZE_T>(held, SIZE_T(std::max<LONG>(size, 0))) : 0);
  std::vector<uint8_t> bmp;
  bool ok = true;
  if (t->bitmap) {
    ok = DibToBmpFile(std::span<const uint8_t>(bytes, bytes ? held : 0), bmp, error);
    if (!ok) error = shown + ": the picture cannot be used: " + error;
  }
  if (ok)
    ok = WriteFileAtomically(output, t->bitmap ? std::span<const uint8_t>(bmp) : data, overwrite,
                             error);
  if (bytes) GlobalUnlock(block.handle);
  if (!ok) return s.LocalFailure(error);
  record = {{"path", shown}, {"type", t->name}, {"size", size}, {"output", output}};
  return kExitOk;
}

int DownloadAll(Session& s, const std::string& folder, bool skipExisting, bool overwrite,
                bool thumbnails, json& files) {
  std::string error;
  if (!EnsureFolder(folder, error)) return s.LocalFailure(error);
  LONG count = 0;
  HostFileRef* list = nullptr;
  if (LONG r = s.Ctrl().GetFileList(nullptr, &count, &list); r != 0)
    return s.Failed(r, "listing the files");
  TaskPtr<HostFileRef> owned(list);
  // Each file's path as the camera's bytes (sent back unchanged to fetch it) and as text
  // (Latin-1 read as UTF-8) for messages, records and the local name.
  std::vector<std::pair<std::string, std::string>> paths;
  for (LONG i = 0; list && i < count; ++i) {
    const char* field = list[i].path;
    const std::string bytes(field, strnlen(field, sizeof list[i].path));
    // The whole-camera listing may name an item twice; each file is fetched once.
    if (!IsFolderPath(bytes) && std::find_if(paths.begin(), paths.end(), [&bytes](const auto& p) {
                                  return p.first == bytes;
                                }) == paths.end())
      paths.emplace_back(bytes, FieldText(field, sizeof list[i].path));
  }

  files = json::array();
  for (const auto& [cameraBytes, path] : paths) {
    std::string local;
    if (!LocalPathForCamera(path, local, error)) {
      s.Say("skipping " + path + ": " + error);
      files.push_back(NotDownloaded(path, *FindType(FourCC("file")), "", error));
      continue;
    }
    const size_t slash = local.rfind('/');
    if (slash != std::string::npos && !MakeFolders(folder, local.substr(0, slash), error))
      return s.LocalFailure(error);

    std::vector<std::pair<uint32_t, std::string>> wanted = {{FourCC("file"), local}};
    const bool picture = local.size() > 4 && (local.ends_with(".JPG") || local.ends_with(".jpg"));
    if (thumbnails && picture) wanted.push_back({FourCC("thum"), local + ".thumb.bmp"});
    for (const auto& [type, name] : wanted) {
      const std::string output = JoinLocalPath(folder, name);
      switch (DecideForExisting(LocalNameExists(output), skipExisting, overwrite)) {
        case ExistingFileAction::kSkip:
          s.Say("skipping " + path + ": " + output + " exists");
          files.push_back(NotDownloaded(path, *FindType(type), output, output + " exists"));
          continue;
        case ExistingFileAction::kRefuse:
          return s.LocalFailure(output + " exists already (give --skip-existing or --overwrite)");
        case ExistingFileAction::kWrite:
          break;
      }
      s.Say("downloading " + path + (type == FourCC("thum") ? " (thumbnail)" : "") + " -> " +
            output);
      json record;
      if (int status = DownloadToFile(s, cameraBytes, type, output, overwrite, record, path);
          status != kExitOk)
        return status;
      record["skipped"] = false;
      files.push_back(record);
    }
  }
  return kExitOk;
}

}  // namespace kavlo::cli
