// Where each field of the host's requests and of the camera's answers lies: message offsets
// (counted from the first byte of the header, so a payload starts at 12) and sizes, one struct
// per message shape, in namespace layout. Every camera member reads and writes its messages through
// these names.
//
// The emulated camera keeps a table of its own (emulator/camera_protocol.h), written from the
// same protocol tables; tests/wire_tables_test.cpp holds the two against the values as literals.
#pragma once

#include <cstddef>

#include "kavlo/records.h"
#include "link/message_header.h"

namespace kavlo::layout {

// --- Shapes several commands share ---

// The camera's 52-byte reference to a file or folder (CameraFileRef), as it travels inside
// messages: drive (signed 32-bit, big-endian), folder path, file name.
struct FileRefLayout {
  static constexpr size_t kSize = sizeof(CameraFileRef);
  static constexpr size_t kDrive = offsetof(CameraFileRef, drive);
  static constexpr size_t kFolderPath = offsetof(CameraFileRef, folderPath);
  static constexpr size_t kFolderPathSize = sizeof(CameraFileRef::folderPath);
  static constexpr size_t kFileName = offsetof(CameraFileRef, fileName);
  static constexpr size_t kFileNameSize = sizeof(CameraFileRef::fileName);
  // The drive and folder path alone, as folder requests carry them.
  static constexpr size_t kDriveAndFolderSize = kFileName;
};

// A camera property list in an answer (commands 1, 17, 19, 72): itemCount, then items at a
// fixed stride whatever their type.
struct TagListLayout {
  static constexpr size_t kCount = wire::kPayloadOffset;
  static constexpr size_t kItems = 16;
  static constexpr size_t kItemSize = 40;
  // Offsets inside one item.
  static constexpr size_t kItemName = 0;
  static constexpr size_t kItemType = 4;
  static constexpr size_t kItemValue = 8;
  static constexpr size_t kItemValueSize = 32;
};

// The list answers of commands 64, 65, 74, 81 and 176: a count, then entries at a fixed stride.
struct ListAnswer {
  static constexpr size_t kCount = wire::kPayloadOffset;
  static constexpr size_t kEntries = 16;
};

// An entry of the file lists (commands 64 and 65): the camera reference and the file length.
struct FileEntry {
  static constexpr size_t kSize = 60;
  static constexpr size_t kFileRef = 0;
  static constexpr size_t kFileLength = FileRefLayout::kSize;
};

// An entry of a folder's item list (command 74): the item name and, in its last word, the flag
// that marks a folder.
struct FolderItem {
  static constexpr size_t kSize = 48;
  static constexpr size_t kName = 0;
  static constexpr size_t kNameSize = 16;
  static constexpr size_t kFlags = 44;
};

// An entry of the camera's folder list (command 81): drive and folder text.
struct FolderEntry {
  static constexpr size_t kSize = 36;
  static constexpr size_t kDrive = 0;
  static constexpr size_t kText = 4;
  static constexpr size_t kTextSize = 32;
};

// An entry of the system file list (command 176): a 16-byte name.
struct SystemFileEntry {
  static constexpr size_t kSize = 16;
};

// --- Identity and state (commands 3, 5, 68, 112, 113, 120) ---

// The host's identity message (command 5): a packed tag list of vdid and ptid (40-byte text
// items), sern and crst (12-byte integer items).
struct IdentityMessage {
  static constexpr size_t kSize = 120;
  static constexpr size_t kCount = wire::kPayloadOffset;
  static constexpr size_t kVdidItem = 16;
  static constexpr size_t kPtidItem = 56;
  static constexpr size_t kSernItem = 96;
  static constexpr size_t kCrstItem = 108;
  static constexpr size_t kTextItemValue = 8;  // inside an item
};

// The camera's verdict on the identity message.
struct IdentityVerdict {
  static constexpr size_t kCrst = 12;
  static constexpr size_t kText = 16;
  static constexpr size_t kTextSize = 32;
};

// The state words (command 3) and the extra words (command 68).
struct StateAnswer {
  static constexpr size_t kWord0 = 12;
  static constexpr size_t kWord1 = 16;
  static constexpr size_t kWord2 = 20;
};
struct ExtraStateAnswer {
  static constexpr size_t kWord0 = 12;
  static constexpr size_t kWord1 = 16;
};

// The last error (command 120): when it carries one, its date and time words, number and text.
struct ErrorAnswer {
  static constexpr size_t kDate = 12;
  static constexpr size_t kTime = 16;
  static constexpr size_t kCode = 20;
  static constexpr size_t kText = 24;
  static constexpr size_t kTextSize = 64;
};

// The clock's date and time words: the answer to command 112 and the request of command 113.
struct ClockMessage {
  static constexpr size_t kDate = 12;
  static constexpr size_t kTime = 16;
  static constexpr size_t kSize = 20;
};

// One 32-bit value behind the header: the answers to 25 (power) and 29 (S1 mode), the request
// of 30 (S1 mode).
struct ValueMessage {
  static constexpr size_t kValue = 12;
  static constexpr size_t kSize = 16;
};

// Host parameter memory (commands 128 and 129), requests and answers alike: offset, count, data.
struct PramMessage {
  static constexpr size_t kOffset = 12;
  static constexpr size_t kCount = 16;
  static constexpr size_t kData = 20;
};

// --- Features and capture (commands 16 to 21, 48) ---

// GetFeature (17 with a body), SetFeature (18) and GetFeatureCapability (16): the feature code,
// and for a set the value behind it.
struct FeatureRequest {
  static constexpr size_t kFeature = 12;
  static constexpr size_t kValue = 16;
};

// The default requests (19, 20, 21): the default's kind, the feature code, and for a set the
// value behind it.
struct FeatureDefaultRequest {
  static constexpr size_t kDefaultType = 12;
  static constexpr size_t kFeature = 16;
  static constexpr size_t kValue = 20;
};

// The answer to command 16: the feature code echoed, then the capability record (its feature
// code, kind and 32-byte caption, then what its kind carries). A single value carries its value
// type before the value.
struct CapabilityAnswer {
  static constexpr size_t kFeature = 12;
  static constexpr size_t kRecord = 16;
  static constexpr size_t kKind = 20;
  static constexpr size_t kNamedValueType = 56;
  static constexpr size_t kNamedValue = 60;
};

// StartCapture (48): the mode, then the mode's parameters.
struct CaptureRequest {
  static constexpr size_t kMode = 12;
  static constexpr size_t kParameters = 16;
};

// --- Files (commands 64 to 82) ---

// GetFileList / GetFileInfo (64): the scope (1 every file, 0 one file) and a file reference.
struct FileListRequest {
  static constexpr size_t kSize = 68;
  static constexpr size_t kScope = 12;
  static constexpr size_t kFileRef = 16;
};

// Requests naming a folder by drive and path (69, 74, 80, 82): the first 36 bytes of a
// reference.
struct FolderRequest {
  static constexpr size_t kSize = 48;
  static constexpr size_t kDrive = 12;
  static constexpr size_t kFolderPath = 16;
};

// EraseFile of a file (67): the whole reference.
struct EraseFileRequest {
  static constexpr size_t kSize = 64;
  static constexpr size_t kFileRef = 12;
};

// CreateGroup (70): the group's name, the count, then one reference per member.
struct GroupRequest {
  static constexpr size_t kName = 12;
  static constexpr size_t kNameSize = 16;
  static constexpr size_t kCount = 28;
  static constexpr size_t kMembers = 32;
};

// GetFileTag (72) and SetFileTag (73): the reference, the tag code, and for a set the value.
struct FileTagRequest {
  static constexpr size_t kGetSize = 68;
  static constexpr size_t kFileRef = 12;
  static constexpr size_t kTag = 64;
  static constexpr size_t kValue = 68;
};

// --- Transfers (commands 66 and 71) ---

// The request that opens both the read (66) and the write (71): the reference, which data, and
// where this message stands in it; a write's data follow.
struct TransferRequest {
  static constexpr size_t kSize = 80;
  static constexpr size_t kFileRef = 12;
  static constexpr size_t kSelector = 64;
  static constexpr size_t kOffset = 68;
  static constexpr size_t kLength = 72;
  static constexpr size_t kTotalSize = 76;
  static constexpr size_t kData = 80;
};

// A chunk of a file or its audio: where it stands, its length, the total, then the data (audio
// data one word later).
struct ChunkAnswer {
  static constexpr size_t kOffset = 12;
  static constexpr size_t kLength = 16;
  static constexpr size_t kTotalSize = 20;
  static constexpr size_t kFileData = 24;
  static constexpr size_t kAudioData = 28;
};

// A thumbnail or screennail: its byte size, the thumbnail's height and width, the data.
struct ImageAnswer {
  static constexpr size_t kSize = 24;
  static constexpr size_t kHeight = 28;
  static constexpr size_t kWidth = 32;
  static constexpr size_t kData = 40;
};

// --- Scripts (commands 177 and 182) ---

struct RunAppRequest {
  static constexpr size_t kSize = 28;
  static constexpr size_t kFileName = 12;
};

struct ScriptNameRequest {
  static constexpr size_t kSize = 32;
  static constexpr size_t kKind = 12;
  static constexpr size_t kFileName = 16;
};

struct ScriptNameAnswer {
  static constexpr size_t kName = 16;
  static constexpr size_t kNameSize = 32;
};

}  // namespace kavlo::layout
