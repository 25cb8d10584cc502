// The host's wire tables (src/link/command_codes.h, message_layouts.h) and the emulated camera's
// own (emulator/camera_protocol.h) are written apart; here each entry is held against the other
// side and against the value the protocol's tables give, so a typo on either side fails.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "emulator/camera_protocol.h"
#include "emulator/command_table.h"
#include "link/command_codes.h"
#include "link/message_header.h"
#include "link/message_layouts.h"

namespace kavlo {
namespace {

namespace cam = emu::command;
namespace host = layout;
namespace camera = emu::layout;

// One command seen from three places: the host's constant, the camera's constant and a literal.
// The literal is what catches the same mistake made on both sides, since comparing host with
// camera alone would then succeed.
struct CodeRow {
  const char* what;
  uint16_t host;
  uint16_t camera;
  uint16_t table;  // the code as the protocol's table gives it
};

// Two tests walk this array: one compares the codes, the other looks each code up among the
// camera's handlers. A new row therefore needs a handler on the camera side as well as two
// matching constants, and a command without a row is covered by neither test. The fields are 16
// bits wide and brace-initialised, so a constant too large for them is a compile error rather than
// a silently cut value.
const CodeRow kCodes[] = {
    {"identity list", kCmdGetIdentity, cam::kIdentityList, 0x01},
    {"state words", kCmdGetStatus, cam::kStateWords, 0x03},
    {"host identity", kCmdSendIdentity, cam::kHostIdentity, 0x05},
    {"capability", kCmdGetCapability, cam::kCapability, 0x10},
    {"feature values", kCmdGetFeatures, cam::kFeatureValues, 0x11},
    {"set feature", kCmdSetFeature, cam::kSetFeature, 0x12},
    {"get default", kCmdGetFeatureDefault, cam::kGetDefault, 0x13},
    {"set default", kCmdSetFeatureDefault, cam::kSetDefault, 0x14},
    {"restore default", kCmdRestoreFeatureDefault, cam::kRestoreDefault, 0x15},
    {"get power", kCmdGetPower, cam::kGetPower, 0x19},
    {"set power", kCmdSetPower, cam::kSetPower, 0x1A},
    {"get S1 mode", kCmdGetS1Mode, cam::kGetS1Mode, 0x1D},
    {"set S1 mode", kCmdSetS1Mode, cam::kSetS1Mode, 0x1E},
    {"start capture", kCmdStartCapture, cam::kStartCapture, 0x30},
    {"stop capture", kCmdStopCapture, cam::kStopCapture, 0x31},
    {"file list", kCmdGetFileList, cam::kFileList, 0x40},
    {"new file list", kCmdGetNewFileList, cam::kNewFileList, 0x41},
    {"read data", kCmdGetData, cam::kReadData, 0x42},
    {"erase file", kCmdEraseFile, cam::kEraseFile, 0x43},
    {"extra state words", kCmdGetExtendedStatus, cam::kExtraWords, 0x44},
    {"create folder", kCmdCreateDirectory, cam::kCreateFolder, 0x45},
    {"create group", kCmdCreateGroup, cam::kCreateGroup, 0x46},
    {"write data", kCmdSetData, cam::kWriteData, 0x47},
    {"get file tag", kCmdGetFileTag, cam::kGetFileTag, 0x48},
    {"set file tag", kCmdSetFileTag, cam::kSetFileTag, 0x49},
    {"folder items", kCmdGetFolderItems, cam::kFolderItems, 0x4A},
    {"erase folder", kCmdEraseFolder, cam::kEraseFolder, 0x50},
    {"folder list", kCmdGetFolderList, cam::kFolderList, 0x51},
    {"remove folder", kCmdRemoveFolder, cam::kRemoveFolder, 0x52},
    {"clock", kCmdGetClock, cam::kClock, 0x70},
    {"set clock", kCmdSetClock, cam::kSetClock, 0x71},
    {"last error", kCmdGetError, cam::kLastError, 0x78},
    {"read host memory", kCmdReadHostPram, cam::kReadPram, 0x80},
    {"write host memory", kCmdWriteHostPram, cam::kWritePram, 0x81},
    {"opening command", kCmdOpening, cam::kOpening, 0x92},
    {"system file list", kCmdGetSystemFileList, cam::kSystemFileList, 0xB0},
    {"run application", kCmdRunApp, cam::kRunApp, 0xB1},
    {"script name", kCmdGetScriptName, cam::kScriptName, 0xB6},
};

// Each side is held against the literal instead of against the other, so the failure names the
// side that is wrong. If the host had 0x13 for "set feature" and the camera 0x12, only the first
// expectation would fail. EXPECT_EQ lets the loop go on after a mismatch, so one run reports every
// bad row.
TEST(WireTables, CommandCodesAgreeOnBothSidesAndWithTheTable) {
  for (const CodeRow& row : kCodes) {
    // Adds the row's name to failures raised until the end of this iteration. Without it a message
    // would show two numbers and the text row.host, the same for all rows.
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.host, row.table);
    EXPECT_EQ(row.camera, row.table);
  }
}

// Fills an empty table the way InstallAllCommandGroups does it and asks only whether a handler is
// registered for each code. No handler is run, so what a command answers is outside this test.
TEST(WireTables, TheCameraAnswersEveryCommandTheHostSends) {
  emu::CommandTable table;
  emu::InstallAllCommandGroups(table);
  // The lookup uses the literal code, not row.host or row.camera, so this test asks about the
  // number expected on the wire even when one of the constants is off. That the constants equal it
  // is the job of the test above.
  for (const CodeRow& row : kCodes) {
    // Only the lookup is skipped for this row; its two constants are still compared with 0x92 in
    // the test above. Another command handled outside the table would need an exception here too.
    if (row.table == 0x92) continue;  // the engine answers the opening command itself
    // There is no SCOPED_TRACE in this loop, so the name is streamed into the message itself.
    EXPECT_NE(table.Find(row.table), nullptr) << row.what;
  }
}

// Counterpart of CodeRow for positions and lengths, in bytes. Rows for whole messages count from
// the start of the message, so the payload begins at 12. Rows for records placed inside messages,
// such as the file reference, tag items and list entries, count from the start of the record and
// begin at 0. To place a field of an embedded record, add the two: the file reference in a tag
// request starts at 12 and its name lies 36 further on, at 48.
struct FieldRow {
  const char* what;
  size_t host;
  // Where the camera describes a nested record by itself, the row adds the record's position to
  // bring the value to the host's terms. The capability record starts at 16 and the host gives its
  // kind at 20, so the camera's own kKind has to be 4; in the same way kValueType has to be 40 and
  // kValue 44.
  size_t camera;
  size_t table;  // message offset (or size) as the protocol's tables give it
};

// The fields both sides know: the file reference, the lists, the requests the camera reads and
// the answers it builds.
const FieldRow kFields[] = {
    {"payload", wire::kPayloadOffset, camera::kPayload, 12},
    // The camera's file reference.
    {"file ref size", host::FileRefLayout::kSize, camera::FileRef::kSize, 52},
    {"file ref drive", host::FileRefLayout::kDrive, camera::FileRef::kDrive, 0},
    {"file ref folder", host::FileRefLayout::kFolderPath, camera::FileRef::kFolderPath, 4},
    {"file ref folder size", host::FileRefLayout::kFolderPathSize, camera::FileRef::kFolderPathSize,
     32},
    {"file ref name", host::FileRefLayout::kFileName, camera::FileRef::kName, 36},
    {"file ref name size", host::FileRefLayout::kFileNameSize, camera::FileRef::kNameSize, 16},
    // Tag lists.
    {"tag count", host::TagListLayout::kCount, camera::TagList::kCount, 12},
    {"tag items", host::TagListLayout::kItems, camera::TagList::kItems, 16},
    {"tag item size", host::TagListLayout::kItemSize, camera::TagList::kItemSize, 40},
    {"tag item name", host::TagListLayout::kItemName, camera::TagList::kItemName, 0},
    {"tag item type", host::TagListLayout::kItemType, camera::TagList::kItemType, 4},
    {"tag item value", host::TagListLayout::kItemValue, camera::TagList::kItemValue, 8},
    // List answers and their entries.
    {"list count", host::ListAnswer::kCount, camera::ListAnswer::kCount, 12},
    {"list entries", host::ListAnswer::kEntries, camera::ListAnswer::kEntries, 16},
    {"file entry size", host::FileEntry::kSize, camera::FileEntry::kSize, 60},
    {"file entry ref", host::FileEntry::kFileRef, camera::FileEntry::kRef, 0},
    {"file entry length", host::FileEntry::kFileLength, camera::FileEntry::kLength, 52},
    {"folder item size", host::FolderItem::kSize, camera::FolderItem::kSize, 48},
    {"folder item name", host::FolderItem::kName, camera::FolderItem::kName, 0},
    {"folder item name size", host::FolderItem::kNameSize, camera::FolderItem::kNameSize, 16},
    {"folder item flags", host::FolderItem::kFlags, camera::FolderItem::kFlags, 44},
    {"folder entry size", host::FolderEntry::kSize, camera::FolderEntry::kSize, 36},
    {"folder entry drive", host::FolderEntry::kDrive, camera::FolderEntry::kDrive, 0},
    {"folder entry text", host::FolderEntry::kText, camera::FolderEntry::kText, 4},
    {"folder entry text size", host::FolderEntry::kTextSize, camera::FolderEntry::kTextSize, 32},
    {"system file entry size", host::SystemFileEntry::kSize, camera::SystemFileEntry::kSize, 16},
    // Identity and state.
    {"verdict crst", host::IdentityVerdict::kCrst, camera::IdentityVerdict::kCrst, 12},
    {"verdict text", host::IdentityVerdict::kText, camera::IdentityVerdict::kText, 16},
    {"verdict text size", host::IdentityVerdict::kTextSize, camera::IdentityVerdict::kTextSize, 32},
    {"state word 0", host::StateAnswer::kWord0, camera::StateWords::kWord0, 12},
    {"state word 1", host::StateAnswer::kWord1, camera::StateWords::kWord1, 16},
    {"state word 2", host::StateAnswer::kWord2, camera::StateWords::kWord2, 20},
    {"extra word 0", host::ExtraStateAnswer::kWord0, camera::ExtraWords::kWord0, 12},
    {"extra word 1", host::ExtraStateAnswer::kWord1, camera::ExtraWords::kWord1, 16},
    {"error date", host::ErrorAnswer::kDate, camera::LastError::kDate, 12},
    {"error time", host::ErrorAnswer::kTime, camera::LastError::kTime, 16},
    {"error code", host::ErrorAnswer::kCode, camera::LastError::kCode, 20},
    {"error text", host::ErrorAnswer::kText, camera::LastError::kText, 24},
    {"error text size", host::ErrorAnswer::kTextSize, camera::LastError::kTextSize, 64},
    {"clock date", host::ClockMessage::kDate, camera::ClockWords::kDate, 12},
    {"clock time", host::ClockMessage::kTime, camera::ClockWords::kTime, 16},
    {"single value", host::ValueMessage::kValue, camera::Value::kValue, 12},
    {"host memory offset", host::PramMessage::kOffset, camera::Pram::kOffset, 12},
    {"host memory count", host::PramMessage::kCount, camera::Pram::kCount, 16},
    {"host memory data", host::PramMessage::kData, camera::Pram::kData, 20},
    // Features and capture.
    {"feature code", host::FeatureRequest::kFeature, camera::FeatureRequest::kFeature, 12},
    {"feature value", host::FeatureRequest::kValue, camera::FeatureRequest::kValue, 16},
    {"default type", host::FeatureDefaultRequest::kDefaultType,
     camera::DefaultRequest::kDefaultType, 12},
    {"default feature", host::FeatureDefaultRequest::kFeature, camera::DefaultRequest::kFeature,
     16},
    {"default value", host::FeatureDefaultRequest::kValue, camera::DefaultRequest::kValue, 20},
    {"capability code echoed", host::CapabilityAnswer::kFeature, camera::Capability::kFeature, 12},
    {"capability record", host::CapabilityAnswer::kRecord, camera::Capability::kRecord, 16},
    {"capability kind", host::CapabilityAnswer::kKind,
     camera::Capability::kRecord + camera::CapabilityRecord::kKind, 20},
    {"capability value type", host::CapabilityAnswer::kNamedValueType,
     camera::Capability::kRecord + camera::CapabilityRecord::kValueType, 56},
    {"capability value", host::CapabilityAnswer::kNamedValue,
     camera::Capability::kRecord + camera::CapabilityRecord::kValue, 60},
    {"capture mode", host::CaptureRequest::kMode, camera::CaptureRequest::kMode, 12},
    {"capture parameters", host::CaptureRequest::kParameters, camera::CaptureRequest::kParameters,
     16},
    // Files.
    {"file list scope", host::FileListRequest::kScope, camera::FileListRequest::kScope, 12},
    {"file list ref", host::FileListRequest::kFileRef, camera::FileListRequest::kRef, 16},
    {"folder drive", host::FolderRequest::kDrive, camera::FolderRequest::kDrive, 12},
    {"folder path", host::FolderRequest::kFolderPath, camera::FolderRequest::kPath, 16},
    {"erase ref", host::EraseFileRequest::kFileRef, camera::EraseRequest::kRef, 12},
    {"group name", host::GroupRequest::kName, camera::GroupRequest::kName, 12},
    {"group name size", host::GroupRequest::kNameSize, camera::GroupRequest::kNameSize, 16},
    {"group count", host::GroupRequest::kCount, camera::GroupRequest::kCount, 28},
    {"group members", host::GroupRequest::kMembers, camera::GroupRequest::kMembers, 32},
    {"tag request ref", host::FileTagRequest::kFileRef, camera::TagRequest::kRef, 12},
    {"tag request code", host::FileTagRequest::kTag, camera::TagRequest::kTag, 64},
    {"tag request value", host::FileTagRequest::kValue, camera::TagRequest::kValue, 68},
    // Transfers.
    {"transfer ref", host::TransferRequest::kFileRef, camera::TransferRequest::kRef, 12},
    {"transfer selector", host::TransferRequest::kSelector, camera::TransferRequest::kSelector, 64},
    {"transfer offset", host::TransferRequest::kOffset, camera::TransferRequest::kOffset, 68},
    {"transfer length", host::TransferRequest::kLength, camera::TransferRequest::kLength, 72},
    {"transfer total", host::TransferRequest::kTotalSize, camera::TransferRequest::kTotalSize, 76},
    {"transfer data", host::TransferRequest::kData, camera::TransferRequest::kData, 80},
    {"chunk offset", host::ChunkAnswer::kOffset, camera::Chunk::kOffset, 12},
    {"chunk length", host::ChunkAnswer::kLength, camera::Chunk::kLength, 16},
    {"chunk total", host::ChunkAnswer::kTotalSize, camera::Chunk::kTotalSize, 20},
    {"chunk file data", host::ChunkAnswer::kFileData, camera::Chunk::kFileData, 24},
    {"chunk audio data", host::ChunkAnswer::kAudioData, camera::Chunk::kAudioData, 28},
    {"image size", host::ImageAnswer::kSize, camera::Image::kSize, 24},
    {"image height", host::ImageAnswer::kHeight, camera::Image::kHeight, 28},
    {"image width", host::ImageAnswer::kWidth, camera::Image::kWidth, 32},
    {"image data", host::ImageAnswer::kData, camera::Image::kData, 40},
    // Scripts.
    {"run app name", host::RunAppRequest::kFileName, camera::RunAppRequest::kName, 12},
    {"script request name", host::ScriptNameRequest::kFileName, camera::ScriptNameRequest::kName,
     16},
    {"script name", host::ScriptNameAnswer::kName, camera::ScriptNameAnswer::kName, 16},
    {"script name size", host::ScriptNameAnswer::kNameSize, camera::ScriptNameAnswer::kNameSize,
     32},
};

// Each row is checked alone, so nothing here tests that neighbouring fields meet without overlap.
// When a size changes, the rows behind it must be worked out again by hand: the file reference is
// 52 bytes, so in a transfer request it runs from 12 to 64, where the selector starts, and a
// longer reference would move the selector, offset, length, total and data. A constant that has no
// row is not checked at all.
TEST(WireTables, MessageLayoutsAgreeOnBothSidesAndWithTheTables) {
  for (const FieldRow& row : kFields) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.host, row.table);
    EXPECT_EQ(row.camera, row.table);
  }
}

// Besides the numbers of the value types, this compares the two functions that turn a type into a
// byte count, ValueSize on the host and TagValueBytes on the camera. If they disagreed, one side
// would take a different number of bytes for a value than the other put there.
TEST(WireTables, TagValueTypesAndSizesAgree) {
  // Here `table` is the expected type number and `bytes` the expected length of a value of that
  // type; the two are unrelated, as type 7 has 16 bytes and type 8 has 32.
  struct Row {
    uint32_t host;
    uint32_t camera;
    uint32_t table;
    size_t bytes;
  };
  // The last row has the plain number 5 on both sides, so its two type comparisons hold by
  // themselves. What it tests is that both size functions give 4 bytes for that type.
  for (const Row& row :
       {Row{TAG_INTEGER, emu::kTagInteger, 1, 4}, Row{TAG_BLOCK16, emu::kTagBlock16, 7, 16},
        Row{TAG_TEXT, emu::kTagText, 8, 32}, Row{5, 5, 5, 4}}) {
    // These rows carry no name, so the type number identifies the failing one, for example 7 for
    // TAG_BLOCK16.
    SCOPED_TRACE(row.table);
    EXPECT_EQ(row.host, row.table);
    EXPECT_EQ(row.camera, row.table);
    // Each function gets its own side's constant, so a wrong constant may show up here as a wrong
    // size as well as in the comparisons above. Read those failures first.
    EXPECT_EQ(ValueSize(row.host), row.bytes);
    EXPECT_EQ(emu::TagValueBytes(row.camera), row.bytes);
  }
  // The first character goes into the highest byte: 'b' is 0x62, 'a' 0x61, 'u' 0x75 and 'd' 0x64,
  // which gives 0x62617564. Packing from the other end would give 0x64756162. Both sides have
  // their own function, so both are held against the same literal.
  EXPECT_EQ(FourCC("baud"), 0x62617564u);
  EXPECT_EQ(emu::FourCharCode("baud"), 0x62617564u);
}

}  // namespace
}  // namespace kavlo
