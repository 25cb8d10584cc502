// The camera side of the file commands: listings (64, 65, 74, 81, 176), tags (72, 73), erasing
// (67, 80, 82), folders (69) and groups (70), on the file system model of file_system.h.
#include <algorithm>
#include <cstring>

#include "commands/message_format.h"
#include "emulator/camera_model.h"
#include "emulator/command_table.h"
#include "emulator/file_system.h"

namespace kavlo::emu {

namespace {

constexpr uint32_t kFolderFlag = 0x80000000u;

std::string RequestText(const CommandRequest& request, size_t offset, size_t width) {
  const std::vector<uint8_t> bytes = request.Bytes(offset, width);
  const auto nul = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  return std::string(bytes.begin(), nul);
}

// The CameraFileRef at `offset` of a request (missing bytes read as 0).
CameraRefParts RequestRef(const CommandRequest& request, size_t offset) {
  CameraRefParts parts;
  parts.drive = static_cast<int32_t>(request.Be32(offset));
  parts.folderPath = RequestText(request, offset + 4, 32);
  parts.name = RequestText(request, offset + 36, 16);
  return parts;
}

// A list answer: the count (or the model's lie about it) and the entries behind it.
CommandReply ListReply(const FileSystemModel& fs, uint16_t code, uint32_t count,
                       const std::vector<uint8_t>& entries) {
  CommandReply reply;
  const auto lie = fs.countOverride.find(code);
  reply.Be32(lie != fs.countOverride.end() ? lie->second : count);
  reply.Append(entries);
  return reply;
}

void AppendBe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void AppendText(std::vector<uint8_t>& out, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i)
    out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

void AppendFileEntry(std::vector<uint8_t>& out, const EmulatedFile& file) {
  const CameraFileRef ref = MakeWireRef(file.drive, file.folderPath, file.name);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&ref);
  out.insert(out.end(), bytes, bytes + sizeof ref);
  AppendBe32(out, static_cast<uint32_t>(
                      file.reportedLength.value_or(static_cast<int32_t>(file.content.size()))));
  AppendBe32(out, 0);
}

void AppendTagItem(std::vector<uint8_t>& out, const TagItemData& tag) {
  AppendBe32(out, tag.name);
  AppendBe32(out, tag.type);
  out.insert(out.end(), tag.value.begin(), tag.value.end());
}

// The parent of a folder path: "A/B/" -> "A/", "A/" -> "".
std::string ParentFolder(const std::string& path) {
  if (path.size() < 2) return {};
  const size_t slash = path.rfind('/', path.size() - 2);
  return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

CommandReply FileList(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  std::vector<uint8_t> entries;
  uint32_t count = 0;
  if (request.Be32(12) == 1) {
    for (const EmulatedFile& file : fs.files) {
      AppendFileEntry(entries, file);
      ++count;
    }
  } else {
    const CameraRefParts ref = RequestRef(request, 16);
    const EmulatedFile* file = fs.FindFile(ref.drive, ref.folderPath, ref.name);
    if (!file) return CommandReply::Status(kFsStatusNotFound);
    AppendFileEntry(entries, *file);
    count = 1;
  }
  return ListReply(fs, kCmdGetFileList, count, entries);
}

CommandReply NewFileList(const CommandRequest&, CameraModel& model) {
  FileSystemModel& fs = model.files;
  std::vector<uint8_t> entries;
  uint32_t count = 0;
  for (const EmulatedFile& file : fs.files) {
    if (!file.isNew) continue;
    AppendFileEntry(entries, file);
    ++count;
  }
  return ListReply(fs, kCmdGetNewFileList, count, entries);
}

CommandReply FolderItems(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  const auto drive = static_cast<int32_t>(request.Be32(12));
  const std::string folder = RequestText(request, 16, 32);
  if (!fs.FolderExists(drive, folder)) return CommandReply::Status(kFsStatusNotFound);

  struct Item {
    uint32_t created;
    bool isFolder;
    std::string name;
  };
  std::vector<Item> items;
  for (const EmulatedFolder& sub : fs.folders) {
    if (sub.drive != drive || sub.path.size() <= folder.size() || !StartsWith(sub.path, folder))
      continue;
    const std::string rest = sub.path.substr(folder.size());
    if (rest.find('/') != rest.size() - 1) continue;  // not a direct subfolder
    items.push_back({sub.created, true, rest.substr(0, rest.size() - 1)});
  }
  for (const EmulatedFile& file : fs.files)
    if (file.drive == drive && file.folderPath == folder)
      items.push_back({file.created, false, file.name});
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.created < b.created; });

  std::vector<uint8_t> entries;
  for (const Item& item : items) {
    AppendText(entries, item.name, 16);
    entries.insert(entries.end(), 28, 0);
    AppendBe32(entries, item.isFolder ? kFolderFlag : 0);
  }
  return ListReply(fs, kCmdGetFolderItems, static_cast<uint32_t>(items.size()), entries);
}

CommandReply FolderList(const CommandRequest&, CameraModel& model) {
  FileSystemModel& fs = model.files;
  std::vector<uint8_t> entries;
  for (const EmulatedFolder& folder : fs.folders) {
    AppendBe32(entries, static_cast<uint32_t>(folder.drive));
    // The default text: "/" and the path without its closing '/'.
    std::string text = "/";
    text.append(folder.path, 0, folder.path.size() - 1);
    AppendText(entries, folder.listedText.value_or(text), 32);
  }
  return ListReply(fs, kCmdGetFolderList, static_cast<uint32_t>(fs.folders.size()), entries);
}

CommandReply SystemFileList(const CommandRequest&, CameraModel& model) {
  FileSystemModel& fs = model.files;
  std::vector<uint8_t> entries;
  for (const std::string& name : fs.systemFiles) AppendText(entries, name, 16);
  return ListReply(fs, kCmdGetSystemFileList, static_cast<uint32_t>(fs.systemFiles.size()),
                   entries);
}

CommandReply EraseFile(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  const CameraRefParts ref = RequestRef(request, 12);
  const auto it = std::find_if(fs.files.begin(), fs.files.end(), [&](const EmulatedFile& f) {
    return f.drive == ref.drive && f.folderPath == ref.folderPath && f.name == ref.name;
  });
  if (it == fs.files.end()) return CommandReply::Status(kFsStatusNotFound);
  fs.files.erase(it);
  return CommandReply{};
}

CommandReply CreateFolder(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  const auto drive = static_cast<int32_t>(request.Be32(12));
  const std::string path = RequestText(request, 16, 32);
  if (path.empty() || path.back() != '/') return CommandReply::Status(kFsStatusBadRequest);
  if (!fs.FolderExists(drive, ParentFolder(path))) return CommandReply::Status(kFsStatusNotFound);
  if (fs.FolderExists(drive, path)) return CommandReply::Status(kFsStatusExists);
  fs.AddFolder(drive, path);
  return CommandReply{};
}

CommandReply CreateGroup(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  EmulatedGroup group;
  group.name = RequestText(request, 12, 16);
  const uint32_t count = request.Be32(28);
  // Members are read only as far as the message carries them.
  for (uint64_t i = 0; i < count && 32 + 52 * (i + 1) <= request.bytes.size(); ++i)
    group.members.push_back(RequestRef(request, static_cast<size_t>(32 + 52 * i)));
  if (group.name.empty() || group.members.size() != count)
    return CommandReply::Status(kFsStatusBadRequest);
  fs.groups.push_back(std::move(group));
  return CommandReply{};
}

CommandReply GetFileTag(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  const CameraRefParts ref = RequestRef(request, 12);
  const EmulatedFile* file = fs.FindFile(ref.drive, ref.folderPath, ref.name);
  if (!file) return CommandReply::Status(kFsStatusNotFound);
  const uint32_t code = request.Be32(64);
  std::vector<uint8_t> entries;
  uint32_t count = 0;
  for (const TagItemData& tag : file->tags) {
    if (code != 0 && tag.name != code) continue;
    AppendTagItem(entries, tag);
    ++count;
    if (code != 0) break;
  }
  if (code != 0 && count == 0 && fs.missingTagStatus != 0)
    return CommandReply::Status(fs.missingTagStatus);
  return ListReply(fs, kCmdGetFileTag, count, entries);
}

CommandReply SetFileTag(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  const CameraRefParts ref = RequestRef(request, 12);
  EmulatedFile* file = fs.FindFile(ref.drive, ref.folderPath, ref.name);
  if (!file) return CommandReply::Status(kFsStatusNotFound);
  const uint32_t code = request.Be32(64);
  const std::vector<uint8_t> value = request.Bytes(68, 32);
  TagItemData* tag = file->Tag(code);
  if (!tag) {
    // The request does not say the type; a new tag takes it from the size of the value.
    const uint32_t type = value.size() == 32   ? TAG_TEXT
                          : value.size() == 16 ? TAG_BLOCK16
                                               : TAG_INTEGER;
    file->tags.push_back(TagItemData{code, type, {}});
    tag = &file->tags.back();
  }
  if (value.size() != ValueSize(tag->type)) return CommandReply::Status(kFsStatusBadRequest);
  tag->value.fill(0);
  std::copy(value.begin(), value.end(), tag->value.begin());
  return CommandReply{};
}

// Command 80: erases a folder with everything inside it.
CommandReply EraseFolder(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  const auto drive = static_cast<int32_t>(request.Be32(12));
  const std::string path = RequestText(request, 16, 32);
  if (path.empty()) return CommandReply::Status(kFsStatusBadRequest);
  if (!fs.FindFolder(drive, path)) return CommandReply::Status(kFsStatusNotFound);
  std::erase_if(fs.files, [&](const EmulatedFile& f) {
    return f.drive == drive && StartsWith(f.folderPath, path);
  });
  std::erase_if(fs.folders, [&](const EmulatedFolder& f) {
    return f.drive == drive && StartsWith(f.path, path);
  });
  return CommandReply{};
}

// Command 82: removes a folder that holds nothing.
CommandReply RemoveFolder(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  const auto drive = static_cast<int32_t>(request.Be32(12));
  const std::string path = RequestText(request, 16, 32);
  if (path.empty()) return CommandReply::Status(kFsStatusBadRequest);
  if (!fs.FindFolder(drive, path)) return CommandReply::Status(kFsStatusNotFound);
  const bool holdsFile = std::any_of(fs.files.begin(), fs.files.end(), [&](const EmulatedFile& f) {
    return f.drive == drive && StartsWith(f.folderPath, path);
  });
  const bool holdsFolder =
      std::any_of(fs.folders.begin(), fs.folders.end(), [&](const EmulatedFolder& f) {
        return f.drive == drive && f.path != path && StartsWith(f.path, path);
      });
  if (holdsFile || holdsFolder) return CommandReply::Status(kFsStatusFolderNotEmpty);
  std::erase_if(fs.folders,
                [&](const EmulatedFolder& f) { return f.drive == drive && f.path == path; });
  return CommandReply{};
}

// Wraps a handler with the model's faults: a forced status, or an answer without payload.
CommandHandler WithFaults(uint16_t code,
                          CommandReply (*handler)(const CommandRequest&, CameraModel&)) {
  return [code, handler](const CommandRequest& request, CameraModel& model) {
    const FileSystemModel& fs = model.files;
    if (const auto forced = fs.forcedStatus.find(code); forced != fs.forcedStatus.end())
      return CommandReply::Status(forced->second);
    if (fs.emptyAnswers.count(code)) return CommandReply{};
    return handler(request, model);
  };
}

}  // namespace

void InstallFileCommands(CommandTable& table) {
  table.Add(kCmdGetFileList, WithFaults(kCmdGetFileList, FileList));
  table.Add(kCmdGetNewFileList, WithFaults(kCmdGetNewFileList, NewFileList));
  table.Add(kCmdEraseFile, WithFaults(kCmdEraseFile, EraseFile));
  table.Add(kCmdCreateDirectory, WithFaults(kCmdCreateDirectory, CreateFolder));
  table.Add(kCmdCreateGroup, WithFaults(kCmdCreateGroup, CreateGroup));
  table.Add(kCmdGetFileTag, WithFaults(kCmdGetFileTag, GetFileTag));
  table.Add(kCmdSetFileTag, WithFaults(kCmdSetFileTag, SetFileTag));
  table.Add(kCmdGetFolderItems, WithFaults(kCmdGetFolderItems, FolderItems));
  table.Add(kCmdEraseFolder, WithFaults(kCmdEraseFolder, EraseFolder));
  table.Add(kCmdGetFolderList, WithFaults(kCmdGetFolderList, FolderList));
  table.Add(kCmdRemoveFolder, WithFaults(kCmdRemoveFolder, RemoveFolder));
  table.Add(kCmdGetSystemFileList, WithFaults(kCmdGetSystemFileList, SystemFileList));
}

}  // namespace kavlo::emu
