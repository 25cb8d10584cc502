// The camera side of the file commands: listings (64, 65, 74, 81, 176), tags (72, 73), erasing
// (67, 80, 82), folders (69) and groups (70), on the file system model of file_system.h.
#include <algorithm>
#include <cstring>

#include "emulator/camera_model.h"
#include "emulator/camera_protocol.h"
#include "emulator/command_table.h"
#include "emulator/file_system.h"

namespace kavlo::emu {

namespace {

// Serves listings, tags, erasing, folders and groups directly from the FileSystemModel inside the
// CameraModel. InstallFileCommands puts each handler behind WithFaults, which may answer before
// the handler runs. A handler reads a drive and path or a file reference from the request, refuses
// what it cannot find, and then lists or changes the model. The listings share ListBuilder, which
// lays out fixed-size entries and writes the count last, when the model may replace it. Nothing is
// cached, so a change shows in the next listing.
constexpr uint32_t kFolderFlag = 0x80000000u;

// A field filled to its last byte has no zero; the search then stops at the end and the whole
// field is the text.
std::string RequestText(const CommandRequest& request, size_t offset, size_t width) {
  const std::vector<uint8_t> bytes = request.Bytes(offset, width);
  const auto nul = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  return std::string(bytes.begin(), nul);
}

// A list answer being built: entries of `entrySize` bytes behind the count.
class ListBuilder {
 public:
  explicit ListBuilder(size_t entrySize) : entrySize_(entrySize) {}
  // The message offset of entry i's field at `field` (an offset inside the entry).
  size_t At(size_t i, size_t field) const {
    // With 40-byte entries, field 8 of entry 2 lies 88 bytes behind the start of the entries.
    return layout::ListAnswer::kEntries + entrySize_ * i + field;
  }
  // Starts entry `count_` (zero-filled) and returns its index.
  size_t Next() {
    // The whole entry is written first, so fields the caller leaves unset are zero. Callers must
    // fill in their fields after this call, or the zeros would overwrite them.
    reply_.BytesAt(At(count_, 0), std::vector<uint8_t>(entrySize_, 0));
    return count_++;
  }
  CommandReply& Reply() { return reply_; }
  // The answer: the count (or the model's lie about it) and the entries.
  CommandReply Finish(const FileSystemModel& fs, uint16_t code) {
    // The override is looked up by command code, so one listing can report a false count while the
    // others stay true. The entries are not affected.
    const auto lie = fs.countOverride.find(code);
    reply_.Be32At(layout::ListAnswer::kCount,
                  lie != fs.countOverride.end() ? lie->second : static_cast<uint32_t>(count_));
    // Moves the reply out, so this has to be the last call on the builder. An empty list still
    // gets its count of 0.
    return std::move(reply_);
  }

 private:
  size_t entrySize_;
  size_t count_ = 0;
  CommandReply reply_;
};

void AddFileEntry(ListBuilder& list, const EmulatedFile& file) {
  using Entry = layout::FileEntry;
  const size_t i = list.Next();
  list.Reply().BytesAt(list.At(i, Entry::kRef),
                       MakeWireRef(file.drive, file.folderPath, file.name));
  // A reported length replaces the content's size in the listing only. It is signed in the model,
  // so -1 goes out as 0xFFFFFFFF.
  list.Reply().Be32At(list.At(i, Entry::kLength),
                      static_cast<uint32_t>(
                          file.reportedLength.value_or(static_cast<int32_t>(file.content.size()))));
}

// The parent of a folder path: "A/B/" -> "A/", "A/" -> "".
std::string ParentFolder(const std::string& path) {
  // A path of one character or none has no parent and would make the subtraction below wrap or
  // find its own slash.
  if (path.size() < 2) return {};
  // Starts before the closing '/', so that one is not found. For "A/B/" the search starts at index
  // 2 and finds the slash at 1, which gives "A/"; for "A/" it finds none.
  const size_t slash = path.rfind('/', path.size() - 2);
  return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

// A text shorter than the prefix does not match. The closing '/' of a folder path matters here:
// "A/" is no prefix of "AB/", but "A" would be.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

CommandReply FileList(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  ListBuilder list(layout::FileEntry::kSize);
  // Scope 1 lists every file on all drives; any other value asks for the one file that the
  // reference names.
  if (request.Be32(layout::FileListRequest::kScope) == 1) {
    for (const EmulatedFile& file : fs.files) AddFileEntry(list, file);
  } else {
    const CameraRefParts ref = ReadRequestRef(request, layout::FileListRequest::kRef);
    const EmulatedFile* file = fs.FindFile(ref.drive, ref.folderPath, ref.name);
    if (!file) return CommandReply::Status(kFsStatusNotFound);
    AddFileEntry(list, *file);
  }
  return list.Finish(fs, command::kFileList);
}

// Listing does not clear isNew, so the same files come back on the next request.
CommandReply NewFileList(const CommandRequest&, CameraModel& model) {
  FileSystemModel& fs = model.files;
  ListBuilder list(layout::FileEntry::kSize);
  for (const EmulatedFile& file : fs.files)
    if (file.isNew) AddFileEntry(list, file);
  return list.Finish(fs, command::kNewFileList);
}

// The drive and folder path of a folder request.
int32_t RequestDrive(const CommandRequest& request) {
  return static_cast<int32_t>(request.Be32(layout::FolderRequest::kDrive));
}
std::string RequestPath(const CommandRequest& request) {
  return RequestText(request, layout::FolderRequest::kPath, layout::FolderRequest::kPathSize);
}

CommandReply FolderItems(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  const int32_t drive = RequestDrive(request);
  const std::string folder = RequestPath(request);
  // FolderExists accepts the empty path on a known drive, which is how the root can be listed
  // although it has no folder entry.
  if (!fs.FolderExists(drive, folder)) return CommandReply::Status(kFsStatusNotFound);

  // Folders and files are gathered in one form so that they can be sorted together by creation.
  struct Item {
    uint32_t created;
    bool isFolder;
    std::string name;
  };
  std::vector<Item> items;
  for (const EmulatedFolder& sub : fs.folders) {
    // The size test drops the folder itself and also keeps rest from being empty, which the size()
    // - 1 below depends on.
    if (sub.drive != drive || sub.path.size() <= folder.size() || !StartsWith(sub.path, folder))
      continue;
    const std::string rest = sub.path.substr(folder.size());
    // In "A/", the folder "A/B/" leaves "B/", whose first slash is its last character, so it
    // stays. "A/B/C/" leaves "B/C/" with its first slash at 1 and its last at 3, so it is skipped.
    if (rest.find('/') != rest.size() - 1) continue;  // not a direct subfolder
    items.push_back({sub.created, true, rest.substr(0, rest.size() - 1)});
  }
  for (const EmulatedFile& file : fs.files)
    if (file.drive == drive && file.folderPath == folder)
      items.push_back({file.created, false, file.name});
  // AddFile and AddFolder draw from one counter, so this restores the order of creation across
  // both. On equal numbers the stable sort keeps folders before files.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.created < b.created; });

  using Entry = layout::FolderItem;
  ListBuilder list(Entry::kSize);
  for (const Item& item : items) {
    const size_t i = list.Next();
    list.Reply().TextAt(list.At(i, Entry::kName), item.name, Entry::kNameSize);
    // The top bit alone marks a folder; the name was stored without its '/', so nothing else tells
    // the two apart.
    list.Reply().Be32At(list.At(i, Entry::kFlags), item.isFolder ? kFolderFlag : 0);
  }
  return list.Finish(fs, command::kFolderItems);
}

CommandReply FolderList(const CommandRequest&, CameraModel& model) {
  using Entry = layout::FolderEntry;
  FileSystemModel& fs = model.files;
  ListBuilder list(Entry::kSize);
  // Lists the folders of all drives at every depth, not just the top level.
  for (const EmulatedFolder& folder : fs.folders) {
    // The default text: "/" and the path without its closing '/'.
    std::string text = "/";
    // "DCIM/" is listed as "/DCIM".
    text.append(folder.path, 0, folder.path.size() - 1);
    const size_t i = list.Next();
    list.Reply().Be32At(list.At(i, Entry::kDrive), static_cast<uint32_t>(folder.drive));
    // A folder's listedText replaces the whole text, including the leading '/', so it must hold
    // everything to be sent.
    list.Reply().TextAt(list.At(i, Entry::kText), folder.listedText.value_or(text),
                        Entry::kTextSize);
  }
  return list.Finish(fs, command::kFolderList);
}

CommandReply SystemFileList(const CommandRequest&, CameraModel& model) {
  using Entry = layout::SystemFileEntry;
  FileSystemModel& fs = model.files;
  ListBuilder list(Entry::kSize);
  // The entry is a single text field, hence offset 0. Next runs while the arguments are evaluated,
  // so its zero fill comes before the name is written.
  for (const std::string& name : fs.systemFiles)
    list.Reply().TextAt(list.At(list.Next(), 0), name, Entry::kSize);
  return list.Finish(fs, command::kSystemFileList);
}

CommandReply EraseFile(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  const CameraRefParts ref = ReadRequestRef(request, layout::EraseRequest::kRef);
  // Searches here instead of through FindFile because erase needs an iterator.
  const auto it = std::find_if(fs.files.begin(), fs.files.end(), [&](const EmulatedFile& f) {
    return f.drive == ref.drive && f.folderPath == ref.folderPath && f.name == ref.name;
  });
  if (it == fs.files.end()) return CommandReply::Status(kFsStatusNotFound);
  // Removes the first match only. Later files move down one place, so pointers and references to
  // them must not be kept across this call.
  fs.files.erase(it);
  return CommandReply{};
}

CommandReply CreateFolder(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  const int32_t drive = RequestDrive(request);
  const std::string path = RequestPath(request);
  // Paths must end in '/': ParentFolder and the prefix tests of the erase commands count on it.
  if (path.empty() || path.back() != '/') return CommandReply::Status(kFsStatusBadRequest);
  // The parent of "A/" is the empty path, which exists on every known drive, so this also turns
  // away an unknown drive. "A/B/" needs "A/" to be there first, as parents are not created.
  if (!fs.FolderExists(drive, ParentFolder(path))) return CommandReply::Status(kFsStatusNotFound);
  if (fs.FolderExists(drive, path)) return CommandReply::Status(kFsStatusExists);
  fs.AddFolder(drive, path);
  return CommandReply{};
}

CommandReply CreateGroup(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  using Group = layout::GroupRequest;
  constexpr size_t kRefSize = layout::FileRef::kSize;
  EmulatedGroup group;
  group.name = RequestText(request, Group::kName, Group::kNameSize);
  const uint32_t count = request.Be32(Group::kCount);
  // Members are read only as far as the message carries them.
  for (uint64_t i = 0; i < count && Group::kMembers + kRefSize * (i + 1) <= request.bytes.size();
       ++i)
    group.members.push_back(
        ReadRequestRef(request, static_cast<size_t>(Group::kMembers + kRefSize * i)));
  // Fewer members than announced make the request bad, while bytes behind the last member are
  // ignored. Members are not looked up, so a group can name files that do not exist.
  if (group.name.empty() || group.members.size() != count)
    return CommandReply::Status(kFsStatusBadRequest);
  fs.groups.push_back(std::move(group));
  return CommandReply{};
}

CommandReply GetFileTag(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  const CameraRefParts ref = ReadRequestRef(request, layout::TagRequest::kRef);
  const EmulatedFile* file = fs.FindFile(ref.drive, ref.folderPath, ref.name);
  if (!file) return CommandReply::Status(kFsStatusNotFound);
  const uint32_t code = request.Be32(layout::TagRequest::kTag);
  CommandReply reply;
  uint32_t count = 0;
  // Works on the list from AnsweredTags, which can add info tags with the value 0, so a tag can be
  // answered that the file itself does not hold.
  for (const TagItemData& tag : AnsweredTags(fs, *file)) {
    // Code 0 asks for all tags; any other code ends the loop at its first match.
    if (code != 0 && tag.name != code) continue;
    AppendTagItem(reply, count++, tag);
    if (code != 0) break;
  }
  // Only a request for one tag can fail this way. With missingTagStatus at 0, a missing tag gives
  // a successful reply with an empty list.
  if (code != 0 && count == 0 && fs.missingTagStatus != 0)
    return CommandReply::Status(fs.missingTagStatus);
  const auto lie = fs.countOverride.find(command::kGetFileTag);
  return reply.Be32At(layout::TagList::kCount, lie != fs.countOverride.end() ? lie->second : count);
}

CommandReply SetFileTag(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  const CameraRefParts ref = ReadRequestRef(request, layout::TagRequest::kRef);
  EmulatedFile* file = fs.FindFile(ref.drive, ref.folderPath, ref.name);
  if (!file) return CommandReply::Status(kFsStatusNotFound);
  const uint32_t code = request.Be32(layout::TagRequest::kTag);
  const std::vector<uint8_t> value = request.Bytes(layout::TagRequest::kValue, 32);
  TagItemData* tag = file->Tag(code);
  if (!tag) {
    // The request does not say the type; a new tag takes it from the size of the value.
    const uint32_t type = value.size() == 32   ? kTagText
                          : value.size() == 16 ? kTagBlock16
                                               : kTagInteger;
    file->tags.push_back(TagItemData{code, type, {}});
    // Taken after push_back, which may move the vector's storage.
    tag = &file->tags.back();
  }
  // An existing tag keeps its type, so a value of another size is refused and the stored one
  // stays.
  if (value.size() != TagValueBytes(tag->type)) return CommandReply::Status(kFsStatusBadRequest);
  // Clears all 32 bytes first, so nothing of the old value remains behind a shorter one.
  tag->value.fill(0);
  std::copy(value.begin(), value.end(), tag->value.begin());
  return CommandReply{};
}

// Command 80: erases a folder with everything inside it.
CommandReply EraseFolder(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  const int32_t drive = RequestDrive(request);
  const std::string path = RequestPath(request);
  // Every path starts with the empty prefix, so without this check an empty path would match all
  // files and folders of the drive.
  if (path.empty()) return CommandReply::Status(kFsStatusBadRequest);
  if (!fs.FindFolder(drive, path)) return CommandReply::Status(kFsStatusNotFound);
  std::erase_if(fs.files, [&](const EmulatedFile& f) {
    return f.drive == drive && StartsWith(f.folderPath, path);
  });
  // A path is a prefix of itself, so this removes the named folder along with its subfolders.
  std::erase_if(fs.folders, [&](const EmulatedFolder& f) {
    return f.drive == drive && StartsWith(f.path, path);
  });
  return CommandReply{};
}

// Command 82: removes a folder that holds nothing.
CommandReply RemoveFolder(const CommandRequest& request, CameraModel& model) {
  FileSystemModel& fs = model.files;
  const int32_t drive = RequestDrive(request);
  const std::string path = RequestPath(request);
  if (path.empty()) return CommandReply::Status(kFsStatusBadRequest);
  if (!fs.FindFolder(drive, path)) return CommandReply::Status(kFsStatusNotFound);
  // The prefix test finds files at any depth, not only those directly in the folder.
  const bool holdsFile = std::any_of(fs.files.begin(), fs.files.end(), [&](const EmulatedFile& f) {
    return f.drive == drive && StartsWith(f.folderPath, path);
  });
  const bool holdsFolder =
      std::any_of(fs.folders.begin(), fs.folders.end(), [&](const EmulatedFolder& f) {
        // The folder matches its own prefix and has to be left out, or no folder would ever count
        // as empty.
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
  // Code and handler are captured by value, as the returned function outlives this call. The
  // faults are read from the model on each request, so a test can change them between exchanges.
  return [code, handler](const CommandRequest& request, CameraModel& model) {
    const FileSystemModel& fs = model.files;
    // A forced status wins over an empty answer. In both cases the handler does not run: an erase
    // that is answered this way erases nothing.
    if (const auto forced = fs.forcedStatus.find(code); forced != fs.forcedStatus.end())
      return CommandReply::Status(forced->second);
    if (fs.emptyAnswers.count(code)) return CommandReply{};
    return handler(request, model);
  };
}

}  // namespace

void InstallFileCommands(CommandTable& table) {
  struct Entry {
    uint16_t code;
    CommandReply (*handler)(const CommandRequest&, CameraModel&);
  };
  const Entry entries[] = {
      {command::kFileList, FileList},         {command::kNewFileList, NewFileList},
      {command::kEraseFile, EraseFile},       {command::kCreateFolder, CreateFolder},
      {command::kCreateGroup, CreateGroup},   {command::kGetFileTag, GetFileTag},
      {command::kSetFileTag, SetFileTag},     {command::kFolderItems, FolderItems},
      {command::kEraseFolder, EraseFolder},   {command::kFolderList, FolderList},
      {command::kRemoveFolder, RemoveFolder}, {command::kSystemFileList, SystemFileList},
  };
  // The code serves twice, as the key in the command table and as the key of the faults, so both
  // come from the same entry.
  for (const Entry& e : entries) table.Add(e.code, WithFaults(e.code, e.handler));
}

}  // namespace kavlo::emu
