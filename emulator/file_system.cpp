// The emulated camera's file system model: shaping helpers and lookups.
#include "emulator/file_system.h"

#include <algorithm>
#include <cstring>

#include "link/big_endian.h"

namespace kavlo::emu {

namespace {

std::string FieldString(const char* field, size_t size) {
  const void* nul = std::memchr(field, 0, size);
  return std::string(field,
                     nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : size);
}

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

const TagItemData* EmulatedFile::Tag(uint32_t name) const {
  for (const TagItemData& tag : tags)
    if (tag.name == name) return &tag;
  return nullptr;
}

EmulatedFile& FileSystemModel::AddFile(int32_t drive, std::string folderPath, std::string name,
                                       std::vector<uint8_t> content) {
  EmulatedFile file;
  file.drive = drive;
  file.folderPath = std::move(folderPath);
  file.name = std::move(name);
  file.content = std::move(content);
  file.created = nextCreated++;
  files.push_back(std::move(file));
  return files.back();
}

EmulatedFolder& FileSystemModel::AddFolder(int32_t drive, std::string path) {
  EmulatedFolder folder;
  folder.drive = drive;
  folder.path = std::move(path);
  folder.created = nextCreated++;
  folders.push_back(std::move(folder));
  return folders.back();
}

EmulatedFile* FileSystemModel::FindFile(const CameraFileRef& ref) {
  const CameraRefParts parts = ReadCameraRef(ref);
  return FindFile(parts.drive, parts.folderPath, parts.name);
}

EmulatedFile* FileSystemModel::FindFile(int32_t drive, std::string_view folderPath,
                                        std::string_view name) {
  for (EmulatedFile& file : files)
    if (file.drive == drive && file.folderPath == folderPath && file.name == name) return &file;
  return nullptr;
}

EmulatedFolder* FileSystemModel::FindFolder(int32_t drive, std::string_view path) {
  for (EmulatedFolder& folder : folders)
    if (folder.drive == drive && folder.path == path) return &folder;
  return nullptr;
}

bool FileSystemModel::FolderExists(int32_t drive, std::string_view path) const {
  if (!DriveExists(drive)) return false;
  if (path.empty()) return true;
  return std::any_of(folders.begin(), folders.end(), [&](const EmulatedFolder& folder) {
    return folder.drive == drive && folder.path == path;
  });
}

bool FileSystemModel::DriveExists(int32_t drive) const {
  return std::find(drives.begin(), drives.end(), drive) != drives.end();
}

CameraRefParts ReadCameraRef(const CameraFileRef& ref) {
  CameraRefParts parts;
  parts.drive = static_cast<int32_t>(wire::GetBe32(ref.drive));
  parts.folderPath = FieldString(ref.folderPath, sizeof ref.folderPath);
  parts.name = FieldString(ref.fileName, sizeof ref.fileName);
  return parts;
}

CameraFileRef MakeWireRef(int32_t drive, std::string_view folderPath, std::string_view name) {
  CameraFileRef ref{};
  wire::PutBe32(ref.drive, static_cast<uint32_t>(drive));
  std::memcpy(ref.folderPath, folderPath.data(),
              std::min(folderPath.size(), sizeof ref.folderPath));
  std::memcpy(ref.fileName, name.data(), std::min(name.size(), sizeof ref.fileName));
  return ref;
}

std::vector<TagItemData> StandardImageTags(uint32_t width, uint32_t height,
                                           const CameraDateTime& taken, uint32_t format,
                                           uint32_t planes, uint32_t sdss) {
  return {
      TagItemData::Integer(FourCC("imcn"), format),
      TagItemData::Integer(FourCC("imwd"), width),
      TagItemData::Integer(FourCC("imht"), height),
      TagItemData::Integer(FourCC("impn"), planes),
      TagItemData::Integer(FourCC("date"), taken.DateWord()),
      TagItemData::Integer(FourCC("time"), taken.TimeWord()),
      TagItemData::Integer(FourCC("sdss"), sdss),
  };
}

}  // namespace kavlo::emu
