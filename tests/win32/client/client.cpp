// A host of the control: creates it by its ProgID with CoCreateInstance and drives it through
// IDispatch::Invoke with by-reference arguments pointing at its records, frees what it is handed,
// releases the control and checks that the module may be unloaded.
//   kavlo_win32_client camera        an emulated camera is on COM1
//   kavlo_win32_client no-camera     nothing answers on any port
//   kavlo_win32_client unregistered  the control is not registered: creating it must fail
// Members that the dispatch layer cannot call yet (DISP_E_MEMBERNOTFOUND) are reported as
// skipped; every other difference is a failure, and the exit code says whether there was one.

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kavlo/records.h"

namespace {

int failures = 0;
int skipped = 0;

void Fail(const char* what, long got, long want) {
  std::printf("FAIL %s: got %ld (0x%08lX), expected %ld\n", what, got, got, want);
  ++failures;
}

void Expect(const char* what, long got, long want) {
  if (got != want)
    Fail(what, got, want);
  else
    std::printf("ok   %s = %ld\n", what, got);
}

class Host {
 public:
  explicit Host(IDispatch* control) : control_(control) {}

  // Calls `name` with `args` in declaration order; the member's result code in *result.
  // False (and a line saying so) when the member cannot be called through IDispatch yet.
  bool Call(const wchar_t* name, std::vector<VARIANT> args, long* result) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) {
      Fail("GetIDsOfNames", hr, S_OK);
      return false;
    }
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, UINT(reversed.size()),
                      0};
    VARIANT out;
    VariantInit(&out);
    UINT argErr = 0;
    hr = control_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &out,
                          nullptr, &argErr);
    if (hr == DISP_E_MEMBERNOTFOUND) {
      std::printf("skip %ls: not callable through IDispatch yet\n", name);
      ++skipped;
      return false;
    }
    if (FAILED(hr)) {
      std::printf("FAIL Invoke %ls: 0x%08lX (argument %u)\n", name, hr, argErr);
      ++failures;
      return false;
    }
    *result = out.vt == VT_ERROR ? long(out.scode) : long(out.lVal);
    VariantClear(&out);
    return true;
  }

 private:
  IDispatch* control_;
};

VARIANT Long(long value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// A long* argument carrying the address of a record (or of a pointer the member fills).
VARIANT Ref(void* address) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_I4;
  v.plVal = static_cast<LONG*>(address);
  return v;
}

constexpr long kNoCamera = -100002;
constexpr long kBaud = 0x62617564;  // 'baud'

void DriveWithCamera(Host& host) {
  long r = 0;
  if (host.Call(L"GetSpecification", {Ref(nullptr)}, &r)) Expect("GetSpecification(null)", r, -100008);
  kavlo::SpecificationRecord spec{};
  spec.recordVersion = 1;
  if (host.Call(L"GetSpecification", {Ref(&spec)}, &r)) Expect("GetSpecification", r, 0);
  kavlo::StatusRecord status{};
  if (host.Call(L"GetStatus", {Ref(&status)}, &r)) Expect("GetStatus", r, 0);
  kavlo::FeatureValueRecord* feature = nullptr;
  if (host.Call(L"GetFeature", {Long(kBaud), Ref(&feature)}, &r)) {
    Expect("GetFeature(baud)", r, 0);
    if (feature) {
      Expect("baud value", feature->value.integer, 115200);
      CoTaskMemFree(feature);
    }
  }
}

int Run(const std::string& mode) {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"QVR.Device.Ostrel.SerialCtrl.1", &clsid);
  IDispatch* control = nullptr;
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&control));
  if (mode == "unregistered") {
    if (SUCCEEDED(hr)) {
      std::printf("FAIL the control was created although it is not registered\n");
      control->Release();
      return 1;
    }
    std::printf("ok   creating the unregistered control fails: 0x%08lX\n", hr);
    return 0;
  }
  if (FAILED(hr) || !control) {
    std::printf("FAIL creating the control by its ProgID: 0x%08lX\n", hr);
    return 1;
  }

  Host host(control);
  long r = 0;
  BOOL connected = 7;
  if (host.Call(L"IsConnected", {Ref(&connected)}, &r)) Expect("IsConnected", connected, 0);
  const bool camera = mode == "camera";
  if (host.Call(L"Connect", {Long(TRUE)}, &r)) Expect("Connect", r, camera ? 0 : kNoCamera);
  if (camera) DriveWithCamera(host);
  if (host.Call(L"Connect", {Long(FALSE)}, &r)) Expect("Connect(FALSE)", r, 0);

  control->Release();
  // The module stays loaded in the process; asking it directly is what COM does for us.
  HMODULE module = GetModuleHandleW(L"Kavlo.ocx");
  using CanUnload = HRESULT(STDAPICALLTYPE*)();
  auto canUnload = module ? reinterpret_cast<CanUnload>(reinterpret_cast<void*>(
                                GetProcAddress(module, "DllCanUnloadNow")))
                          : nullptr;
  if (!canUnload)
    Fail("DllCanUnloadNow found in the loaded module", 0, 1);
  else
    Expect("DllCanUnloadNow after the release", canUnload(), S_OK);
  std::printf("%d failure(s), %d member(s) skipped\n", failures, skipped);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "no-camera";
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  int rc = Run(mode);
  CoUninitialize();
  return rc;
}
