// The module's fixed identifiers: type library, interfaces, classes, ProgIDs and the component
// category the control belongs to.
#pragma once

#include "kavlo/platform.h"

namespace kavlo {

// Type library KAVLOLib, version 1.0, locale 0x0409.
inline constexpr GUID LIBID_KAVLOLib = {
    0x8F7B7696, 0xFEA0, 0x11D0, {0xB1, 0x36, 0x00, 0x60, 0x97, 0x6B, 0x8B, 0xBB}};
inline constexpr WORD kTypeLibMajor = 1;
inline constexpr WORD kTypeLibMinor = 0;
inline constexpr LCID kTypeLibLcid = 0x0409;
inline constexpr WORD kTypeLibFlagControl = 0x2;  // the library flag "control"
inline constexpr const char* kTypeLibName = "KAVLOLib";
inline constexpr const char* kTypeLibHelpFile = "Kavlo.hlp";
inline constexpr const char* kTypeLibHelpString = "QVR Device Ostrel Serial ActiveX Control module";

// Dispatch interface _DKavlo and event interface _DKavloEvents.
inline constexpr GUID DIID__DKavlo = {
    0x8F7B7697, 0xFEA0, 0x11D0, {0xB1, 0x36, 0x00, 0x60, 0x97, 0x6B, 0x8B, 0xBB}};
inline constexpr GUID DIID__DKavloEvents = {
    0x8F7B7698, 0xFEA0, 0x11D0, {0xB1, 0x36, 0x00, 0x60, 0x97, 0x6B, 0x8B, 0xBB}};
inline constexpr const char* kDispatchHelpString =
    "Dispatch interface for QVR Device Ostrel Serial Control";
inline constexpr const char* kEventsHelpString =
    "Event interface for QVR Device Ostrel Serial Control";

// The control, coclass Kavlo.
inline constexpr GUID CLSID_Kavlo = {
    0x8F7B7699, 0xFEA0, 0x11D0, {0xB1, 0x36, 0x00, 0x60, 0x97, 0x6B, 0x8B, 0xBB}};
inline constexpr const char* kControlProgId = "QVR.Device.Ostrel.SerialCtrl.1";
inline constexpr const char* kControlHelpString = "QVR Device Ostrel Serial Control";
// OLEMISC: recompose on resize, cannot link inside, inside-out, activate when visible,
// invisible at run time, set client site first.
inline constexpr DWORD kControlMiscStatus = 0x20591;

// The property page CKavloPropPage.
inline constexpr GUID CLSID_KavloPropPage = {
    0x8F7B769A, 0xFEA0, 0x11D0, {0xB1, 0x36, 0x00, 0x60, 0x97, 0x6B, 0x8B, 0xBB}};
inline constexpr const char* kPropPageProgId = "QVR.Device.Ostrel.SerialPropPage.1";

// The host's component category for camera components.
inline constexpr GUID CATID_CameraComponents = {
    0x36531627, 0xCEBD, 0x11D0, {0xBB, 0x28, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// The automation marshaller every dispatch interface is marshalled by.
inline constexpr GUID kDispatchProxyStubClsid = {
    0x00020420, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

}  // namespace kavlo
