// A host of the control: creates it by its ProgID with CoCreateInstance and drives it through
// IDispatch::Invoke with by-reference arguments pointing at its records, frees what it is handed,
// releases the control and checks that the module may be unloaded.
//   kavlo_win32_client camera PORT PATH SIZE SHA256
//       an emulated camera (tests/win32/client/camera_state.json) answers on COM PORT (0: let
//       the control search the ports); PATH names one of its files, SIZE bytes long with this
//       SHA-256 (hex), which GetData must hand back exactly
//   kavlo_win32_client no-camera     nothing answers on any port
//   kavlo_win32_client unregistered  the control is not registered: creating it must fail
// Every difference is a failure, and the exit code says whether there was one.

#include <windows.h>
// After windows.h, whose types they use.
#include <bcrypt.h>
#include <ole2.h>
#include <oleauto.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kavlo/records.h"

namespace {

int failures = 0;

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

void ExpectText(const char* what, const char* field, size_t size, const char* want) {
  const std::string got(field, strnlen(field, size));
  if (got != want) {
    std::printf("FAIL %s: got \"%s\", expected \"%s\"\n", what, got.c_str(), want);
    ++failures;
  } else {
    std::printf("ok   %s = \"%s\"\n", what, got.c_str());
  }
}

class Host {
 public:
  explicit Host(IDispatch* control) : control_(control) {}

  // Calls `name` with `args` in declaration order; the member's result code in *result.
  // False (and a failure) when the call does not reach the member.
  bool Call(const wchar_t* name, std::vector<VARIANT> args, long* result) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) {
      std::printf("FAIL GetIDsOfNames %ls: 0x%08lX\n", name, hr);
      ++failures;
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
    if (FAILED(hr)) {
      std::printf("FAIL Invoke %ls: 0x%08lX (argument %u)\n", name, hr, argErr);
      ++failures;
      return false;
    }
    *result = out.vt == VT_ERROR ? long(out.scode) : long(out.lVal);
    VariantClear(&out);
    return true;
  }

  // Calls a member that answers a result code and expects `want`.
  bool Expect(const wchar_t* name, const char* what, std::vector<VARIANT> args, long want) {
    long r = 0;
    if (!Call(name, std::move(args), &r)) return false;
    ::Expect(what, r, want);
    return r == want;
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

// A long* argument carrying an in-process address: a record, a slot the member fills (a pointer
// slot is a real pointer variable, so it has room for a pointer on 64-bit), or a handle.
VARIANT Ref(void* address) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_I4;
  v.plVal = static_cast<LONG*>(address);
  return v;
}

constexpr long kNoCamera = -100002;
constexpr long kInvalidArg = -100008;
constexpr long Code(const char (&s)[5]) {
  return long(kavlo::FourCC(s));
}

// What tests/win32/client/camera_state.json gives the emulated camera.
constexpr char kVendorText[] = "Wine Host Test Camera";
constexpr char kProductText[] = "WH-7";
constexpr long kSerialNumber = 7007;
constexpr unsigned long kStateWord0 = 67108864;
constexpr char kUploadPath[] = "1:DCIM/UPLOAD.BIN";

kavlo::HostFileRef FileRef(const char* path) {
  kavlo::HostFileRef ref{};
  ref.kind = 1;
  std::strncpy(ref.path, path, sizeof ref.path - 1);
  return ref;
}

// The SHA-256 of `size` bytes as lower-case hex, through the system's cryptography; empty when
// the system cannot compute it.
std::string Sha256(const void* data, size_t size) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32] = {};
  bool ok = BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
            BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
            BCRYPT_SUCCESS(BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)),
                                          ULONG(size), 0)) &&
            BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash) BCryptDestroyHash(hash);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return {};
  std::string hex;
  char two[3];
  for (unsigned char byte : digest) {
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

// The bytes of a block handed out by GetData, which is then freed with GlobalFree.
std::vector<unsigned char> TakeBlock(HGLOBAL block, long size, const char* what) {
  std::vector<unsigned char> bytes;
  if (!block) {
    std::printf("FAIL %s: no block handed out\n", what);
    ++failures;
    return bytes;
  }
  if (size < 0 || SIZE_T(size) > GlobalSize(block)) {
    Fail("the size GetData gives fits its block", size, long(GlobalSize(block)));
  } else if (const void* data = GlobalLock(block)) {
    bytes.assign(static_cast<const unsigned char*>(data),
                 static_cast<const unsigned char*>(data) + size);
    GlobalUnlock(block);
  } else {
    std::printf("FAIL %s: the block cannot be locked\n", what);
    ++failures;
  }
  if (GlobalFree(block) != nullptr) {
    std::printf("FAIL %s: GlobalFree did not free the block\n", what);
    ++failures;
  }
  return bytes;
}

struct CameraFile {
  long port;  // 0: the control searches
  std::string path;
  long size;
  std::string sha256;
};

void DriveWithCamera(Host& host, const CameraFile& known) {
  long r = 0;
  if (known.port != 0) {
    kavlo::FeatureValueRecord port{kavlo::FourCC("cmpt"), kavlo::TAG_INTEGER, {}};
    port.value.integer = known.port;
    host.Expect(L"SetFeature", "SetFeature(cmpt)", {Ref(&port)}, 0);
  }
  if (!host.Expect(L"Connect", "Connect", {Long(TRUE)}, 0)) return;
  BOOL connected = 7;
  if (host.Call(L"IsConnected", {Ref(&connected)}, &r))
    Expect("IsConnected after Connect", connected, 1);

  // The port the link opened: the one asked for, or the first the search tries.
  kavlo::FeatureValueRecord* feature = nullptr;
  if (host.Expect(L"GetFeature", "GetFeature(cmpc)", {Long(Code("cmpc")), Ref(&feature)}, 0) &&
      feature) {
    Expect("cmpc value", feature->value.integer, known.port != 0 ? known.port : 1);
    CoTaskMemFree(feature);
    feature = nullptr;
  }

  host.Expect(L"GetSpecification", "GetSpecification(null)", {Ref(nullptr)}, kInvalidArg);
  kavlo::SpecificationRecord identity{};
  identity.recordVersion = 1;
  if (host.Expect(L"GetSpecification", "GetSpecification", {Ref(&identity)}, 0)) {
    Expect("recordVersion", long(identity.recordVersion), long(kavlo::kRecordVersion));
    ExpectText("vdid", identity.vdid, sizeof identity.vdid, kVendorText);
    ExpectText("ptid", identity.ptid, sizeof identity.ptid, kProductText);
    Expect("sern", identity.sern, kSerialNumber);
  }
  kavlo::StatusRecord status{};
  if (host.Expect(L"GetStatus", "GetStatus", {Ref(&status)}, 0))
    Expect("stateWord0", long(status.stateWord0), long(kStateWord0));

  // The whole camera's list holds the known file.
  LONG count = -1;
  kavlo::HostFileRef* list = nullptr;
  if (host.Expect(L"GetFileList", "GetFileList(whole camera)",
                  {Ref(nullptr), Ref(&count), Ref(&list)}, 0)) {
    bool found = false;
    for (LONG i = 0; list && i < count; ++i) found = found || known.path == list[i].path;
    std::printf("%s  GetFileList: %ld entries, %s %s\n", found ? "ok " : "FAIL", long(count),
                known.path.c_str(), found ? "among them" : "missing");
    if (!found) ++failures;
    CoTaskMemFree(list);
  }

  // The known file, byte for byte.
  kavlo::HostFileRef file = FileRef(known.path.c_str());
  HGLOBAL block = nullptr;
  LONG size = -1;
  if (host.Expect(L"GetData", "GetData(file)",
                  {Long(Code("file")), Ref(&file), Long(0), Ref(&block), Ref(&size)}, 0)) {
    Expect("GetData size", size, known.size);
    const std::vector<unsigned char> bytes = TakeBlock(block, size, "GetData(file)");
    const std::string got = Sha256(bytes.data(), bytes.size());
    if (got != known.sha256) {
      std::printf("FAIL SHA-256 of the download: %s, expected %s\n", got.c_str(),
                  known.sha256.c_str());
      ++failures;
    } else {
      std::printf("ok   SHA-256 of the download = %s\n", got.c_str());
    }
  }

  // A small block up, and back down unchanged; then erased, leaving the camera as it was.
  constexpr SIZE_T kUploadSize = 1500;
  std::vector<unsigned char> sent(kUploadSize);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<unsigned char>(i * 131 + 7);
  HGLOBAL source = GlobalAlloc(GMEM_MOVEABLE, kUploadSize);
  void* at = source ? GlobalLock(source) : nullptr;
  if (!at) {
    std::printf("FAIL allocating the upload block\n");
    ++failures;
    if (source) GlobalFree(source);
    return;
  }
  std::memcpy(at, sent.data(), sent.size());
  GlobalUnlock(source);
  kavlo::HostFileRef upload = FileRef(kUploadPath);
  // SetData's block is passed as the handle itself in the long* slot.
  const bool uploaded = host.Expect(
      L"SetData", "SetData(file)",
      {Long(Code("file")), Ref(&upload), Long(0), Ref(source), Long(LONG(kUploadSize))}, 0);
  if (GlobalFree(source) != nullptr) {
    std::printf(
        "FAIL the upload block could not be freed: the control kept it locked or freed it\n");
    ++failures;
  }
  if (uploaded) {
    block = nullptr;
    size = -1;
    if (host.Expect(L"GetData", "GetData(uploaded file)",
                    {Long(Code("file")), Ref(&upload), Long(0), Ref(&block), Ref(&size)}, 0)) {
      const std::vector<unsigned char> back = TakeBlock(block, size, "GetData(uploaded file)");
      const bool same = back == sent;
      std::printf("%s  the uploaded block comes back %s (%zu bytes)\n", same ? "ok " : "FAIL",
                  same ? "identical" : "different", back.size());
      if (!same) ++failures;
    }
    host.Expect(L"EraseFile", "EraseFile(uploaded file)", {Ref(&upload)}, 0);
  }

  if (host.Expect(L"GetFeature", "GetFeature(baud)", {Long(Code("baud")), Ref(&feature)}, 0) &&
      feature) {
    Expect("baud value", feature->value.integer, 115200);
    CoTaskMemFree(feature);
  }
}

int Run(const std::string& mode, const CameraFile& known) {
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
  if (mode == "camera")
    DriveWithCamera(host, known);
  else
    host.Expect(L"Connect", "Connect", {Long(TRUE)}, kNoCamera);
  host.Expect(L"Connect", "Connect(FALSE)", {Long(FALSE)}, 0);
  connected = 7;
  if (host.Call(L"IsConnected", {Ref(&connected)}, &r))
    Expect("IsConnected at the end", connected, 0);

  control->Release();
  // The module stays loaded in the process; asking it directly is what COM does for us.
  HMODULE module = GetModuleHandleW(L"Kavlo.ocx");
  using CanUnload = HRESULT(STDAPICALLTYPE*)();
  auto canUnload = module ? reinterpret_cast<CanUnload>(
                                reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")))
                          : nullptr;
  if (!canUnload)
    Fail("DllCanUnloadNow found in the loaded module", 0, 1);
  else
    Expect("DllCanUnloadNow after the release", canUnload(), S_OK);
  std::printf("%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "no-camera";
  CameraFile known{};
  if (mode == "camera") {
    if (argc != 6) {
      std::printf("usage: kavlo_win32_client camera PORT PATH SIZE SHA256\n");
      return 2;
    }
    known = {std::atol(argv[2]), argv[3], std::atol(argv[4]), argv[5]};
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  int rc = Run(mode, known);
  CoUninitialize();
  return rc;
}
