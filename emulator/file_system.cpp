// The emulated camera's file system model: shaping helpers and lookups.
#include "emulator/file_system.h"

#include <algorithm>
#include <cstring>

#include "emulator/command_table.h"
#include "link/big_endian.h"

namespace kavlo::emu {

namespace {

// The text of a field of `size` bytes at `offset`, up to its first zero byte.
std::string FieldString(const CommandRequest& request, size_t offset, size_t size) {
  // A field without a zero byte is taken at its full size.
  const std::vector<uint8_t> bytes = request.Bytes(offset, size);
  const auto nul = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  return std::string(bytes.begin(), nul);
}

// Returns the first of several tags with the same name, or null. The pointer is good until the
// vector changes.
template <typename Tag>
Tag* FindTag(std::vector<Tag>& tags, uint32_t name) {
  for (Tag& tag : tags)
    if (tag.name == name) return &tag;
  return nullptr;
}

}  // namespace

TagItemData* EmulatedFile::Tag(uint32_t name) {
  return FindTag(tags, name);
}

// Has its own loop because FindTag takes a vector that is not const.
const TagItemData* EmulatedFile::Tag(uint32_t name) const {
  for (const TagItemData& tag : tags)
    if (tag.name == name) return &tag;
  return nullptr;
}

// Accepts any drive, folder and name, even one already present; FindFile then returns the earlier
// file. The returned reference holds until files are next added or removed.
EmulatedFile& FileSystemModel::AddFile(int32_t drive, std::string folderPath, std::string name,
                                       std::vector<uint8_t> content) {
  EmulatedFile file;
  file.drive = drive;
  file.folderPath = std::move(folderPath);
  file.name = std::move(name);
  file.content = std::move(content);
  // Folders use the same counter, so the numbers order files and folders together, as the folder
  // listing needs.
  file.created = nextCreated++;
  files.push_back(std::move(file));
  return files.back();
}

// Neither checks for a duplicate nor creates parent folders; CreateFolder makes both checks before
// it calls this.
EmulatedFolder& FileSystemModel::AddFolder(int32_t drive, std::string path) {
  EmulatedFolder folder;
  folder.drive = drive;
  folder.path = std::move(path);
  folder.created = nextCreated++;
  folders.push_back(std::move(folder));
  return folders.back();
}

EmulatedFile* FileSystemModel::FindFile(int32_t drive, std::string_view folderPath,
                                        std::string_view name) {
  for (EmulatedFile& file : files)
    if (file.drive == drive && file.folderPath == folderPath && file.name == name) return &file;
  return nullptr;
}

// Finds stored entries only. The root normally has none, so the erase commands use this, while
// FolderExists also accepts the root.
EmulatedFolder* FileSystemModel::FindFolder(int32_t drive, std::string_view path) {
  for (EmulatedFolder& folder : folders)
    if (folder.drive == drive && folder.path == path) return &folder;
  return nullptr;
}

bool FileSystemModel::FolderExists(int32_t drive, std::string_view path) const {
  // Comes before the test for the empty path, so the root of an unknown drive does not exist.
  if (!DriveExists(drive)) return false;
  if (path.empty()) return true;
  return std::any_of(folders.begin(), folders.end(), [&](const EmulatedFolder& folder) {
    return folder.drive == drive && folder.path == path;
  });
}

bool FileSystemModel::DriveExists(int32_t drive) const {
  return std::find(drives.begin(), drives.end(), drive) != drives.end();
}

// The field offsets are added to a base, so the same code reads the single reference of a file
// request and each member of a group.
CameraRefParts ReadRequestRef(const CommandRequest& request, size_t offset) {
  using Ref = layout::FileRef;
  CameraRefParts parts;
  parts.drive = static_cast<int32_t>(request.Be32(offset + Ref::kDrive));
  parts.folderPath = FieldString(request, offset + Ref::kFolderPath, Ref::kFolderPathSize);
  parts.name = FieldString(request, offset + Ref::kName, Ref::kNameSize);
  return parts;
}

WireRef MakeWireRef(int32_t drive, std::string_view folderPath, std::string_view name) {
  using Ref = layout::FileRef;
  // Starts as zeros, so text shorter than its field is padded. Longer text is cut to the field and
  // has no closing zero, a form that ReadRequestRef also reads.
  WireRef ref{};
  wire::PutBe32(ref.data() + Ref::kDrive, static_cast<uint32_t>(drive));
  std::memcpy(ref.data() + Ref::kFolderPath, folderPath.data(),
              std::min(folderPath.size(), Ref::kFolderPathSize));
  std::memcpy(ref.data() + Ref::kName, name.data(), std::min(name.size(), Ref::kNameSize));
  return ref;
}

// Missing tags are appended in this order.
const std::array<uint32_t, 7> kInfoTags = {
    FourCharCode("imcn"), FourCharCode("imwd"), FourCharCode("imht"), FourCharCode("impn"),
    FourCharCode("date"), FourCharCode("time"), FourCharCode("sdss")};

std::vector<TagItemData> AnsweredTags(const FileSystemModel& fs, const EmulatedFile& file) {
  // A copy, so the zero tags added below go into the answer and not into the file.
  std::vector<TagItemData> tags = file.tags;
  if (!fs.keepsInfoTags) return tags;
  // The file's own tags come first and keep their values. A file that holds only "imwd" answers
  // with seven tags: its own and six with the value 0.
  for (uint32_t name : kInfoTags)
    if (!file.Tag(name)) tags.push_back(TagItemData::Integer(name, 0));
  return tags;
}

// Gives all seven names of kInfoTags in the same order, so AnsweredTags has nothing to add to a
// file tagged this way.
std::vector<TagItemData> StandardImageTags(uint32_t width, uint32_t height,
                                           const CameraDateTime& taken, uint32_t format,
                                           uint32_t planes, uint32_t sdss) {
  return {
      TagItemData::Integer(FourCharCode("imcn"), format),
      TagItemData::Integer(FourCharCode("imwd"), width),
      TagItemData::Integer(FourCharCode("imht"), height),
      TagItemData::Integer(FourCharCode("impn"), planes),
      TagItemData::Integer(FourCharCode("date"), taken.DateWord()),
      TagItemData::Integer(FourCharCode("time"), taken.TimeWord()),
      TagItemData::Integer(FourCharCode("sdss"), sdss),
  };
}

}  // namespace kavlo::emu
