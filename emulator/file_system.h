// The emulated camera's file system: drives, folders, files with their content, audio
// annotation, thumbnail, screennail and tags, the system files and the new-file list. Plain data
// a test shapes before (or between) the exchanges, plus a few faults for answers that lie.
//
// Texts are kept as the camera keeps them: a folder path is empty (the drive's top folder) or
// folder names each followed by '/', as in "FOLDER/SUB/"; a file name is an 8.3 name. A text
// longer than the field it travels in is cut by the handlers (so a 16-character item name goes
// out without its NUL: an oversized entry).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/basic_model.h"
#include "emulator/camera_protocol.h"

namespace kavlo::emu {

class CommandTable;
struct CommandRequest;

// Statuses the emulated file system answers with.
constexpr uint16_t kFsStatusNotFound = 7;        // no such file, folder or drive
constexpr uint16_t kFsStatusFolderNotEmpty = 5;  // command 82 on a folder that holds anything
constexpr uint16_t kFsStatusExists = 8;          // command 69 on a folder that exists already
constexpr uint16_t kFsStatusBadRequest = 2;      // a request too short or naming nothing

// A thumbnail as the camera holds it: YCbCr 4:2:2 pixel pairs in the order Cb, Y0, Cr, Y1,
// rows from the top down, ceil(width / 2) pairs per row.
struct EmulatedThumbnail {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> ycbcr;
};

struct EmulatedFile {
  int32_t drive = 1;
  std::string folderPath;  // "" or "FOLDER/SUB/"
  std::string name;        // "A.JPG"
  std::vector<uint8_t> content;
  std::vector<uint8_t> audio;       // the audio annotation; empty: none
  EmulatedThumbnail thumbnail;      // empty ycbcr: none
  std::vector<uint8_t> screennail;  // JPEG bytes; empty: none
  std::vector<TagItemData> tags;    // answered to command 72, in order
  bool isNew = false;               // listed by command 65
  // fileLength reported in its CameraFileEntry instead of content.size().
  std::optional<int32_t> reportedLength;
  // Order among the items of its folder (command 74): items are listed by this number, folders
  // before files on a tie. AddFile / AddFolder hand out increasing numbers.
  uint32_t created = 0;

  // The tag named `name`, or null.
  TagItemData* Tag(uint32_t name);
  const TagItemData* Tag(uint32_t name) const;
};

struct EmulatedFolder {
  int32_t drive = 1;
  std::string path;  // "FOLDER/" or "FOLDER/SUB/", never empty
  // The text sent for it in the folder list (command 81) instead of the default form, "/"
  // followed by the path without its closing '/' ("/FOLDER/SUB").
  std::optional<std::string> listedText;
  uint32_t created = 0;
};

// A camera reference's parts as texts, each read no further than its field.
struct CameraRefParts {
  int32_t drive = 0;
  std::string folderPath;
  std::string name;
};

// A group made by command 70: its name and the references it was given, in order.
struct EmulatedGroup {
  std::string name;
  std::vector<CameraRefParts> members;
};

struct FileSystemModel {
  std::vector<int32_t> drives = {1, 2};
  std::vector<EmulatedFolder> folders;
  std::vector<EmulatedFile> files;
  std::vector<std::string> systemFiles;  // command 176: names, 16 bytes each on the wire
  std::vector<EmulatedGroup> groups;     // made by command 70

  // --- Faults ---
  // Count sent instead of the true number of entries, per command code (64, 65, 72, 74, 81,
  // 176): a count that lies, or one with its top bit set.
  std::map<uint16_t, uint32_t> countOverride;
  // Commands answered with this status instead of being carried out.
  std::map<uint16_t, uint16_t> forcedStatus;
  // Commands answered with a bare header (messageLength 8, no payload) instead.
  std::set<uint16_t> emptyAnswers;
  // The camera keeps the seven file-information tags (kInfoTags) for every file it stores: a
  // file that lacks one of them (a text file has no image size) answers it, and lists it, as an
  // integer 0. False shapes a camera that answers only the tags a file holds.
  bool keepsInfoTags = true;
  // Status for command 72 asking for one tag the file lacks (and does not keep); 0 answers an
  // empty list.
  uint16_t missingTagStatus = 0;

  uint32_t nextCreated = 1;

  // --- Shaping and lookup ---
  // Adds a file (and no folder: add those with AddFolder); returns it. The reference stays
  // valid until the next change of `files`.
  EmulatedFile& AddFile(int32_t drive, std::string folderPath, std::string name,
                        std::vector<uint8_t> content = {});
  // Adds a folder; returns it.
  EmulatedFolder& AddFolder(int32_t drive, std::string path);

  // The file with this drive, folder path and name (compared exactly), or null.
  EmulatedFile* FindFile(int32_t drive, std::string_view folderPath, std::string_view name);
  // The folder, or null; the top folder "" of a drive is not in `folders`.
  EmulatedFolder* FindFolder(int32_t drive, std::string_view path);
  // True for a drive's top folder ("") and for every folder in `folders`.
  bool FolderExists(int32_t drive, std::string_view path) const;
  bool DriveExists(int32_t drive) const;
};

// The 52 bytes of a file or folder reference as it travels in a message.
using WireRef = std::array<uint8_t, layout::FileRef::kSize>;

// The reference at message offset `offset` of a request (bytes past its end read as 0).
CameraRefParts ReadRequestRef(const CommandRequest& request, size_t offset);

// The wire bytes of a reference (drive big-endian, texts cut to their fields).
WireRef MakeWireRef(int32_t drive, std::string_view folderPath, std::string_view name);

// The tags the camera keeps for every file, in the order it lists them: format (imcn), width
// (imwd), height (imht), planes (impn), date, time and sdss.
extern const std::array<uint32_t, 7> kInfoTags;

// The tags command 72 answers for `file`: its own, then, when `fs` keeps them, each of
// kInfoTags it lacks as an integer 0.
std::vector<TagItemData> AnsweredTags(const FileSystemModel& fs, const EmulatedFile& file);

// The image tags a camera keeps for a picture: imcn, imwd, imht, impn, date, time, sdss.
std::vector<TagItemData> StandardImageTags(uint32_t width, uint32_t height,
                                           const CameraDateTime& taken,
                                           uint32_t format = FourCharCode("JPEG"),
                                           uint32_t planes = 1, uint32_t sdss = 0);

// Commands 64, 65, 67, 69, 70, 72, 73, 74, 80, 81, 82 and 176.
void InstallFileCommands(CommandTable& table);

}  // namespace kavlo::emu
