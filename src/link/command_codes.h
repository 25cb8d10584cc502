// The command codes the host sends, one list: every camera member and the link's opening
// command take their code from here. The emulated camera keeps a table of its own
// (emulator/camera_protocol.h); tests/wire_tables_test.cpp holds the two against the codes as
// the protocol's table gives them.
#pragma once

#include <cstdint>

namespace kavlo {

constexpr uint16_t kCmdGetIdentity = 0x01;            // GetSpecification: identity tag list
constexpr uint16_t kCmdGetStatus = 0x03;              // GetStatus (first); Connect's probe
constexpr uint16_t kCmdSendIdentity = 0x05;           // GetSpecification: the host's identity
constexpr uint16_t kCmdGetCapability = 0x10;          // GetFeatureCapability
constexpr uint16_t kCmdGetFeatures = 0x11;            // GetFeatureList (bare), GetFeature
constexpr uint16_t kCmdSetFeature = 0x12;             // SetFeature
constexpr uint16_t kCmdGetFeatureDefault = 0x13;      // GetFeatureDefault
constexpr uint16_t kCmdSetFeatureDefault = 0x14;      // SetFeatureDefault
constexpr uint16_t kCmdRestoreFeatureDefault = 0x15;  // RestoreFeatureDefault
constexpr uint16_t kCmdGetPower = 0x19;               // GetPower
constexpr uint16_t kCmdSetPower = 0x1A;               // SetPower
constexpr uint16_t kCmdGetS1Mode = 0x1D;              // GetS1Mode
constexpr uint16_t kCmdSetS1Mode = 0x1E;              // SetS1Mode
constexpr uint16_t kCmdStartCapture = 0x30;           // StartCapture
constexpr uint16_t kCmdStopCapture = 0x31;            // StopCapture
constexpr uint16_t kCmdGetFileList = 0x40;            // GetFileList (scope 1), GetFileInfo (0)
constexpr uint16_t kCmdGetNewFileList = 0x41;         // GetNewFileList
constexpr uint16_t kCmdGetData = 0x42;                // GetData
constexpr uint16_t kCmdEraseFile = 0x43;              // EraseFile of a file
constexpr uint16_t kCmdGetExtendedStatus = 0x44;      // GetStatus (second)
constexpr uint16_t kCmdCreateDirectory = 0x45;        // CreateDirectory
constexpr uint16_t kCmdCreateGroup = 0x46;            // CreateGroup
constexpr uint16_t kCmdSetData = 0x47;                // SetData
constexpr uint16_t kCmdGetFileTag = 0x48;             // GetFileTag
constexpr uint16_t kCmdSetFileTag = 0x49;             // SetFileTag
constexpr uint16_t kCmdGetFolderItems = 0x4A;         // GetFileList: items of one folder
constexpr uint16_t kCmdEraseFolder = 0x50;            // EraseFile of a folder, second request
constexpr uint16_t kCmdGetFolderList = 0x51;          // GetFileList: the camera's folders
constexpr uint16_t kCmdRemoveFolder = 0x52;           // EraseFile of a folder, first request
constexpr uint16_t kCmdGetClock = 0x70;               // GetClock; GetError with no error
constexpr uint16_t kCmdSetClock = 0x71;               // SetClock
constexpr uint16_t kCmdGetError = 0x78;               // GetError
constexpr uint16_t kCmdReadHostPram = 0x80;           // ReadHostPRAM
constexpr uint16_t kCmdWriteHostPram = 0x81;          // WriteHostPRAM
constexpr uint16_t kCmdOpening = 0x92;                // opening command of link establishment
constexpr uint16_t kCmdGetSystemFileList = 0xB0;      // GetSystemFileList
constexpr uint16_t kCmdRunApp = 0xB1;                 // RunApp
constexpr uint16_t kCmdGetScriptName = 0xB6;          // GetScriptName

}  // namespace kavlo
