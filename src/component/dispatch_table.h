// The members of the dispatch interface _DKavlo as data: dispatch ids, names, kinds, result and
// parameter types. The type library source and the dispatch layer's type information both come
// from this one table, so they cannot disagree.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "kavlo/platform.h"

namespace kavlo {

// Types as the type library declares them.
enum class DispType {
  kLong,     // long: VT_I4
  kLongRef,  // long*: VT_BYREF | VT_I4; in process the address of a record or of a pointer
  kBool,     // BOOL: a dispatch boolean
  kBoolRef,  // BOOL*: by reference
  kScode,    // SCODE: a result code, VT_ERROR
  kBstr,     // BSTR: a string the caller frees
};

enum class DispKind { kMethod, kProperty };

struct DispParam {
  const char* name;
  DispType type;
};

constexpr size_t kMaxDispParams = 5;

struct DispMember {
  DISPID id;
  const char* name;
  DispKind kind;
  DispType result;  // for the property: the property's type
  size_t paramCount;
  DispParam params[kMaxDispParams];
};

// Short names for the rows below only.
namespace dispatch_rows {
inline constexpr DispType L = DispType::kLong;
inline constexpr DispType LP = DispType::kLongRef;
inline constexpr DispType B = DispType::kBool;
inline constexpr DispType BP = DispType::kBoolRef;
inline constexpr DispType SC = DispType::kScode;
inline constexpr DispKind M = DispKind::kMethod;

// All members of _DKavlo in dispatch-id order, one row each: id, name, kind, result type,
// parameter count, parameters in declaration order.
inline constexpr DispMember kDispatchMembers[] = {
    {1, "OwnerID", DispKind::kProperty, L, 0, {}},
    {2, "Initialize", M, SC, 1, {{"pQVRControlPrxy", LP}}},
    {3, "Open", M, SC, 2, {{"lParam1", L}, {"lParam2", L}}},
    {4, "Close", M, SC, 0, {}},
    {5,
     "DoAction",
     M,
     SC,
     5,
     {{"lMsg", L}, {"lParam1", L}, {"lParam2", L}, {"lParam3", L}, {"lParam4", L}}},
    {6, "GetComponentSubType", M, L, 0, {}},
    {7, "GetManufacturer", M, L, 0, {}},
    {8, "GetVersion", M, L, 0, {}},
    {9, "GetFlags", M, L, 0, {}},
    {10, "GetCaption", M, DispType::kBstr, 0, {}},
    {11, "Connect", M, SC, 1, {{"bConnect", B}}},
    {12, "IsConnected", M, SC, 1, {{"pIsConnected", BP}}},
    {13, "GetSpecification", M, SC, 1, {{"pSpecifications", LP}}},
    {14, "GetStatus", M, SC, 1, {{"pStatus", LP}}},
    {15, "GetError", M, SC, 1, {{"pError", LP}}},
    {16, "GetFeatureList", M, SC, 2, {{"pNumOfFeatures", LP}, {"ppTypeList", LP}}},
    {17, "GetFeatureCapability", M, SC, 2, {{"lFeatureType", L}, {"ppCapability", LP}}},
    {18, "GetFeature", M, SC, 2, {{"lFeatureType", L}, {"ppFeatureData", LP}}},
    {19, "SetFeature", M, SC, 1, {{"pFeatureData", LP}}},
    {20,
     "GetFeatureDefault",
     M,
     SC,
     3,
     {{"lFeatureType", L}, {"bDefaultType", B}, {"ppFeatureData", LP}}},
    {21, "SetFeatureDefault", M, SC, 1, {{"pFeatureData", LP}}},
    {22, "RestoreFeatureDefault", M, SC, 2, {{"lFeatureType", L}, {"bDefaultType", B}}},
    {23, "StartCapture", M, SC, 2, {{"lDataType", L}, {"pParam", LP}}},
    {24, "StopCapture", M, SC, 2, {{"lDataType", L}, {"pParam", LP}}},
    {25,
     "GetFileList",
     M,
     SC,
     3,
     {{"startFile", LP}, {"pNumOfFileAndDirs", LP}, {"ppFileDirList", LP}}},
    {26, "GetFileInfo", M, SC, 2, {{"file", LP}, {"pFileInfo", LP}}},
    {27, "EraseFile", M, SC, 1, {{"file", LP}}},
    {28,
     "GetData",
     M,
     SC,
     5,
     {{"lDataType", L}, {"file", LP}, {"lDataParam", L}, {"ppData", LP}, {"pSize", LP}}},
    {29,
     "SetData",
     M,
     SC,
     5,
     {{"lDataType", L}, {"file", LP}, {"lDataParam", L}, {"pData", LP}, {"lSize", L}}},
    {30, "GetNewFileList", M, SC, 2, {{"pNumberFiles", LP}, {"ppFileList", LP}}},
    {31, "GetS1Mode", M, SC, 1, {{"pS1", LP}}},
    {32, "SetS1Mode", M, SC, 1, {{"s1", L}}},
    {33, "CreateDirectory", M, SC, 1, {{"folder", LP}}},
    {34, "CreateGroup", M, SC, 3, {{"folder", LP}, {"lNumberFiles", L}, {"pFileList", LP}}},
    {35, "GetFileTag", M, SC, 3, {{"file", LP}, {"lFeatureType", L}, {"ppDeviceData", LP}}},
    {36, "SetFileTag", M, SC, 3, {{"file", LP}, {"lFeatureType", L}, {"pDeviceData", LP}}},
    {37, "GetClock", M, SC, 1, {{"pDataAndTime", LP}}},
    {38, "SetClock", M, SC, 1, {{"pDataAndTime", LP}}},
    {39, "GetPower", M, SC, 1, {{"pPowerState", LP}}},
    {40, "SetPower", M, SC, 1, {{"lPowerState", L}}},
    {41, "ReadHostPRAM", M, SC, 3, {{"lOffset", L}, {"pSize", LP}, {"pData", LP}}},
    {42, "WriteHostPRAM", M, SC, 3, {{"lOffset", L}, {"pSize", LP}, {"pData", LP}}},
    {43, "GetSystemFileList", M, SC, 2, {{"lpNumOfFiles", LP}, {"ppFileList", LP}}},
    {44, "RunApp", M, SC, 2, {{"file", LP}, {"pParam", LP}}},
    {45, "GetScriptName", M, SC, 2, {{"file", LP}, {"pName", LP}}},
    {46,
     "SendReceiveCameraDirect",
     M,
     SC,
     4,
     {{"pSendSize", LP}, {"pSend", LP}, {"pReceiveSize", LP}, {"pReceive", LP}}},
};

}  // namespace dispatch_rows
using dispatch_rows::kDispatchMembers;

// All members of _DKavlo in dispatch-id order (1 to 46). The span refers to static data.
std::span<const DispMember> DispatchMembers();

// The member with this dispatch id, or null.
const DispMember* FindDispatchMember(DISPID id);

// The member whose name equals `name` ignoring ASCII letter case, or null.
const DispMember* FindDispatchMember(std::basic_string_view<OLECHAR> name);
const DispMember* FindDispatchMemberUtf8(std::string_view name);

// True when `name` spells `own` ignoring ASCII letter case.
bool NameMatches(std::string_view own, std::basic_string_view<OLECHAR> name);

// The type's spelling in the type library source ("long", "long*", "BOOL", "SCODE", "BSTR").
const char* DispTypeName(DispType type);

}  // namespace kavlo
