// The emulated camera's own table of the protocol: the command codes it answers, the value
// types of its tags, and where each field lies in the requests it reads and the answers it
// builds (message offsets, counted from the first byte of the 12-byte header).
//
// Written from the protocol's tables, apart from the host's (src/link/command_codes.h and
// message_layouts.h): the camera shares only the transport with the host (the header codec and
// the byte order), so a wrong code or offset on either side shows as a camera that does not
// understand the host. tests/wire_tables_test.cpp holds the two tables against the values as
// literals.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavlo::emu {

// A four-character code as the camera keeps it: the characters' ASCII values, first character
// in the most significant byte ('baud' is 0x62617564).
constexpr uint32_t FourCharCode(const char (&s)[5]) {
  return uint32_t{uint8_t(s[0])} << 24 | uint32_t{uint8_t(s[1])} << 16 |
         uint32_t{uint8_t(s[2])} << 8 | uint32_t{uint8_t(s[3])};
}

// Value types of the camera's tags and the bytes a value of each takes.
constexpr uint32_t kTagInteger = 1;
constexpr uint32_t kTagBlock16 = 7;
constexpr uint32_t kTagText = 8;
constexpr size_t TagValueBytes(uint32_t type) {
  return type == kTagBlock16 ? 16 : type == kTagText ? 32 : 4;
}

namespace command {

constexpr uint16_t kIdentityList = 0x01;
constexpr uint16_t kStateWords = 0x03;
constexpr uint16_t kHostIdentity = 0x05;
constexpr uint16_t kCapability = 0x10;
constexpr uint16_t kFeatureValues = 0x11;
constexpr uint16_t kSetFeature = 0x12;
constexpr uint16_t kGetDefault = 0x13;
constexpr uint16_t kSetDefault = 0x14;
constexpr uint16_t kRestoreDefault = 0x15;
constexpr uint16_t kGetPower = 0x19;
constexpr uint16_t kSetPower = 0x1A;
constexpr uint16_t kGetS1Mode = 0x1D;
constexpr uint16_t kSetS1Mode = 0x1E;
constexpr uint16_t kStartCapture = 0x30;
constexpr uint16_t kStopCapture = 0x31;
constexpr uint16_t kFileList = 0x40;
constexpr uint16_t kNewFileList = 0x41;
constexpr uint16_t kReadData = 0x42;
constexpr uint16_t kEraseFile = 0x43;
constexpr uint16_t kExtraWords = 0x44;
constexpr uint16_t kCreateFolder = 0x45;
constexpr uint16_t kCreateGroup = 0x46;
constexpr uint16_t kWriteData = 0x47;
constexpr uint16_t kGetFileTag = 0x48;
constexpr uint16_t kSetFileTag = 0x49;
constexpr uint16_t kFolderItems = 0x4A;
constexpr uint16_t kEraseFolder = 0x50;
constexpr uint16_t kFolderList = 0x51;
constexpr uint16_t kRemoveFolder = 0x52;
constexpr uint16_t kClock = 0x70;
constexpr uint16_t kSetClock = 0x71;
constexpr uint16_t kLastError = 0x78;
constexpr uint16_t kReadPram = 0x80;
constexpr uint16_t kWritePram = 0x81;
constexpr uint16_t kOpening = 0x92;
constexpr uint16_t kSystemFileList = 0xB0;
constexpr uint16_t kRunApp = 0xB1;
constexpr uint16_t kScriptName = 0xB6;

}  // namespace command

namespace layout {

// Where a payload starts: right behind the header.
constexpr size_t kPayload = 12;

// A reference to a file or folder inside a message: drive (big-endian), folder path, name.
struct FileRef {
  static constexpr size_t kSize = 52;
  static constexpr size_t kDrive = 0;
  static constexpr size_t kFolderPath = 4;
  static constexpr size_t kFolderPathSize = 32;
  static constexpr size_t kName = 36;
  static constexpr size_t kNameSize = 16;
};

// A property list the camera sends: the count, then 40-byte items whatever their type.
struct TagList {
  static constexpr size_t kCount = 12;
  static constexpr size_t kItems = 16;
  static constexpr size_t kItemSize = 40;
  static constexpr size_t kItemName = 0;
  static constexpr size_t kItemType = 4;
  static constexpr size_t kItemValue = 8;
};

// The camera's list answers: a count, then the entries.
struct ListAnswer {
  static constexpr size_t kCount = 12;
  static constexpr size_t kEntries = 16;
};
// An entry of the file lists (64, 65): the file's reference, its length, a reserved word.
struct FileEntry {
  static constexpr size_t kSize = 60;
  static constexpr size_t kRef = 0;
  static constexpr size_t kLength = 52;
};
// An item of a folder (74): its name, then in the last word the folder flag.
struct FolderItem {
  static constexpr size_t kSize = 48;
  static constexpr size_t kName = 0;
  static constexpr size_t kNameSize = 16;
  static constexpr size_t kFlags = 44;
};
// An entry of the folder list (81): drive and folder text.
struct FolderEntry {
  static constexpr size_t kSize = 36;
  static constexpr size_t kDrive = 0;
  static constexpr size_t kText = 4;
  static constexpr size_t kTextSize = 32;
};
// An entry of the system file list (176): a name.
struct SystemFileEntry {
  static constexpr size_t kSize = 16;
};

// --- Identity and state ---

struct IdentityVerdict {  // answer to 5
  static constexpr size_t kCrst = 12;
  static constexpr size_t kText = 16;
  static constexpr size_t kTextSize = 32;
};
struct StateWords {  // answer to 3
  static constexpr size_t kWord0 = 12;
  static constexpr size_t kWord1 = 16;
  static constexpr size_t kWord2 = 20;
};
struct ExtraWords {  // answer to 68
  static constexpr size_t kWord0 = 12;
  static constexpr size_t kWord1 = 16;
};
struct LastError {  // answer to 120
  static constexpr size_t kDate = 12;
  static constexpr size_t kTime = 16;
  static constexpr size_t kCode = 20;
  static constexpr size_t kText = 24;
  static constexpr size_t kTextSize = 64;
};
struct ClockWords {  // answer to 112, request 113
  static constexpr size_t kDate = 12;
  static constexpr size_t kTime = 16;
};
struct Value {  // answers to 25 and 29, request 30
  static constexpr size_t kValue = 12;
};
struct Pram {  // requests and answers of 128 and 129
  static constexpr size_t kOffset = 12;
  static constexpr size_t kCount = 16;
  static constexpr size_t kData = 20;
};

// --- Features and capture ---

struct FeatureRequest {  // 16, 17 with a code, 18
  static constexpr size_t kFeature = 12;
  static constexpr size_t kValue = 16;
};
struct DefaultRequest {  // 19, 20, 21
  static constexpr size_t kDefaultType = 12;
  static constexpr size_t kFeature = 16;
  static constexpr size_t kValue = 20;
};
struct Capability {  // answer to 16: the code echoed, then the record
  static constexpr size_t kFeature = 12;
  static constexpr size_t kRecord = 16;
};
// The capability record, offsets from its start (message offset Capability::kRecord).
struct CapabilityRecord {
  static constexpr size_t kFeature = 0;
  static constexpr size_t kKind = 4;  // 1 choice list, 2 range, 3 single value
  static constexpr size_t kCaption = 8;
  static constexpr size_t kCaptionSize = 32;
  // Kind 1: the count, the default, then the choices (label, value).
  static constexpr size_t kEntryCount = 40;
  static constexpr size_t kChoiceDefault = 44;
  static constexpr size_t kChoices = 48;
  static constexpr size_t kChoiceSize = 36;
  static constexpr size_t kChoiceLabelSize = 32;
  static constexpr size_t kChoiceValue = 32;
  // Kind 2.
  static constexpr size_t kMinimum = 40;
  static constexpr size_t kMaximum = 44;
  static constexpr size_t kRangeDefault = 48;
  // Kind 3: the value's type, then the value.
  static constexpr size_t kValueType = 40;
  static constexpr size_t kValue = 44;
};
struct CaptureRequest {  // 48
  static constexpr size_t kMode = 12;
  static constexpr size_t kParameters = 16;
};

// --- Files ---

struct FileListRequest {  // 64
  static constexpr size_t kScope = 12;
  static constexpr size_t kRef = 16;
};
struct FolderRequest {  // 69, 74, 80, 82
  static constexpr size_t kDrive = 12;
  static constexpr size_t kPath = 16;
  static constexpr size_t kPathSize = 32;
};
struct EraseRequest {  // 67
  static constexpr size_t kRef = 12;
};
struct GroupRequest {  // 70
  static constexpr size_t kName = 12;
  static constexpr size_t kNameSize = 16;
  static constexpr size_t kCount = 28;
  static constexpr size_t kMembers = 32;
};
struct TagRequest {  // 72, 73
  static constexpr size_t kRef = 12;
  static constexpr size_t kTag = 64;
  static constexpr size_t kValue = 68;
};

// --- Transfers ---

struct TransferRequest {  // 66, 71
  static constexpr size_t kRef = 12;
  static constexpr size_t kSelector = 64;
  static constexpr size_t kOffset = 68;
  static constexpr size_t kLength = 72;
  static constexpr size_t kTotalSize = 76;
  static constexpr size_t kData = 80;
};
struct Chunk {  // answer to 66 for a file's data or audio
  static constexpr size_t kOffset = 12;
  static constexpr size_t kLength = 16;
  static constexpr size_t kTotalSize = 20;
  static constexpr size_t kFileData = 24;
  static constexpr size_t kAudioData = 28;
};
struct Image {  // answer to 66 for a thumbnail or screennail
  static constexpr size_t kSize = 24;
  static constexpr size_t kHeight = 28;
  static constexpr size_t kWidth = 32;
  static constexpr size_t kData = 40;
};

// --- Scripts ---

struct RunAppRequest {  // 177
  static constexpr size_t kName = 12;
};
struct ScriptNameRequest {  // 182
  static constexpr size_t kName = 16;
};
struct ScriptNameAnswer {
  static constexpr size_t kName = 16;
  static constexpr size_t kNameSize = 32;
};

}  // namespace layout

}  // namespace kavlo::emu
