// A host program as a user of the library writes one: it sees include/kavlo/ only and links
// libkavlo.so, so every declaration it uses must be exported. It uses the control directly, the
// module's class factory and IDispatch, the registration entry points and the platform functions
// on what it receives. Exits 1, naming the first difference, when something is not as expected.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kavlo/clock.h"
#include "kavlo/com_server.h"
#include "kavlo/host.h"
#include "kavlo/kavlo_ctrl.h"
#include "kavlo/platform.h"
#include "kavlo/records.h"
#include "kavlo/registry.h"
#include "kavlo/results.h"
#include "kavlo/version.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "host_program: %s\n", what);
    ++failures;
  }
}

// {8F7B7699-FEA0-11D0-B136-0060976B8BBB}, the control's class as the registry names it.
const CLSID kControlClsid = {
    0x8F7B7699, 0xFEA0, 0x11D0, {0xB1, 0x36, 0x00, 0x60, 0x97, 0x6B, 0x8B, 0xBB}};

void UseTheControl() {
  kavlo::CKavloCtrl camera;  // real ports and clock; opens nothing
  Check(camera.GetVersion() == 105, "GetVersion");
  Check(camera.GetManufacturer() == LONG(kavlo::FourCC("ZOKA")), "GetManufacturer");
  BSTR caption = camera.GetCaption();
  Check(caption != nullptr &&
            std::u16string_view(caption, SysStringLen(caption)) == u"Ostrel Camera (Serial)",
        "GetCaption");
  SysFreeString(caption);

  // A pseudo-feature is answered without a camera, in task memory the host frees.
  kavlo::FeatureValueRecord* rate = nullptr;
  Check(camera.GetFeature(LONG(kavlo::FourCC("baud")), &rate) == 0 && rate != nullptr &&
            rate->value.integer == kavlo::kDefaultLinkSpeed,
        "GetFeature(baud)");
  CoTaskMemFree(rate);

  Check(std::strcmp(kavlo::ResultName(kavlo::RESULT_NO_CAMERA), "RESULT_NO_CAMERA") == 0,
        "ResultName");
  Check(std::strcmp(kavlo::ResultMessage(kavlo::RESULT_CAMERA_STATUS_BASE - 5),
                    "the camera refused the command (status 5)") == 0,
        "ResultMessage of camera status 5");
  const char* version = kavlo::LibraryVersion();
  Check(version != nullptr && std::strchr(version, '.') != nullptr, "LibraryVersion");
  const uint32_t now = kavlo::RealClock().NowMs();
  Check(!kavlo::DeadlinePassed(now, kavlo::RealClock().NowMs() + 1), "RealClock");
}

void UseTheClassFactory() {
  IClassFactory* factory = nullptr;
  Check(DllGetClassObject(kControlClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) ==
                S_OK &&
            factory != nullptr,
        "DllGetClassObject");
  if (!factory) return;
  IDispatch* control = nullptr;
  Check(
      factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&control)) == S_OK &&
          control != nullptr,
      "CreateInstance");
  factory->Release();
  if (!control) return;

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  Check(control->Invoke(8, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, nullptr,
                        nullptr) == S_OK &&
            result.vt == VT_I4 && result.lVal == 105,
        "Invoke(GetVersion)");
  VariantClear(&result);

  kavlo::IKavloControl* typed = nullptr;
  Check(
      control->QueryInterface(kavlo::IID_IKavloControl, reinterpret_cast<void**>(&typed)) == S_OK &&
          typed != nullptr && typed->Control()->GetFlags() == 1,
      "IKavloControl");
  if (typed) typed->Release();
  Check(DllCanUnloadNow() == S_FALSE, "DllCanUnloadNow while the control lives");
  control->Release();
  Check(DllCanUnloadNow() == S_OK, "DllCanUnloadNow after the last release");
}

void RegisterIntoOwnRegistry() {
  kavlo::MemoryRegistry registry;
  kavlo::SetModuleRegistry(&registry);
  Check(DllRegisterServer() == S_OK, "DllRegisterServer");
  Check(registry.KeyExists("CLSID\\{8F7B7699-FEA0-11D0-B136-0060976B8BBB}\\InprocServer32"),
        "the control's class key");
  Check(kavlo::WriteRegedit4(registry).rfind("REGEDIT4", 0) == 0, "WriteRegedit4");
  Check(DllUnregisterServer() == S_OK, "DllUnregisterServer");
  kavlo::SetModuleRegistry(nullptr);
  Check(std::strstr(kavlo::TypeLibrarySource(), "KAVLOLib") != nullptr, "TypeLibrarySource");
}

void UseGlobalMemory() {
  HGLOBAL block = GlobalAlloc(GHND, 16);
  auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
  Check(bytes != nullptr && GlobalSize(block) == 16 && bytes[15] == 0, "GlobalAlloc/GlobalLock");
  GlobalUnlock(block);
  Check(GlobalFree(block) == nullptr, "GlobalFree");
}

}  // namespace

int main() {
  UseTheControl();
  UseTheClassFactory();
  RegisterIntoOwnRegistry();
  UseGlobalMemory();
  if (failures == 0) std::puts("host_program: the public interface works from libkavlo.so alone");
  return failures == 0 ? 0 : 1;
}
