// The built Kavlo.ocx as a host sees it: loaded from beside this program, its class factory, the
// control called through IDispatch, the unload rule, and the resources the module carries.
#include <cstring>
#include <string>

#include "check.h"
#include "kavlo/platform.h"

namespace {

// {8F7B7699-FEA0-11D0-B136-0060976B8BBB}
const CLSID kControlClsid = {
    0x8F7B7699, 0xFEA0, 0x11D0, {0xB1, 0x36, 0x00, 0x60, 0x97, 0x6B, 0x8B, 0xBB}};
// {8F7B769A-FEA0-11D0-B136-0060976B8BBB}
const CLSID kPageClsid = {
    0x8F7B769A, 0xFEA0, 0x11D0, {0xB1, 0x36, 0x00, 0x60, 0x97, 0x6B, 0x8B, 0xBB}};
// {8F7B7697-FEA0-11D0-B136-0060976B8BBB}
const IID kDispatchIid = {
    0x8F7B7697, 0xFEA0, 0x11D0, {0xB1, 0x36, 0x00, 0x60, 0x97, 0x6B, 0x8B, 0xBB}};

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();

// Loads the module on the first call, through the initialiser of a static, after entering a
// single-threaded COM apartment on the calling thread. Later calls return the same handle, and a
// failed load stays null because it is not tried again. The handle is never freed here, so
// pointers taken from it by Entry stay valid for the rest of the run.
HMODULE Module() {
  static HMODULE module = [] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return LoadLibraryW(L"Kavlo.ocx");
  }();
  return module;
}

// Looks up an export by its undecorated name and casts it to F. Nothing checks that F matches the
// export's real signature and calling convention, so the caller must get both right. A missing
// export gives null, which has to be tested before the call.
template <typename F>
F Entry(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(Module(), name)));
}

// Hands args to Invoke as they stand. IDispatch expects them last argument first, so a caller with
// several different arguments must reverse them itself. A property put must also label its value
// with DISPID_PROPERTYPUT, which is why that one case carries a named argument.
HRESULT Call(IDispatch* object, DISPID id, WORD flags, VARIANT* args, UINT count, VARIANT* result) {
  DISPPARAMS params{args, nullptr, count, 0};
  DISPID named = DISPID_PROPERTYPUT;
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  UINT argError = 0;
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr,
                        &argError);
}

TEST_CASE(ControlIsMadeByItsFactoryAndAnswersThroughIDispatch) {
  CHECK(Module() != nullptr);
  if (Module() == nullptr) return;
  auto getClassObject = Entry<GetClassObjectFn>("DllGetClassObject");
  auto canUnload = Entry<CanUnloadFn>("DllCanUnloadNow");
  CHECK(getClassObject != nullptr && canUnload != nullptr);
  if (getClassObject == nullptr || canUnload == nullptr) return;

  void* unknown = nullptr;
  // An interface identifier serves here as a class the module does not make.
  CHECK(getClassObject(kDispatchIid, IID_IClassFactory, &unknown) == CLASS_E_CLASSNOTAVAILABLE);
  CHECK(unknown == nullptr);
  IClassFactory* pageFactory = nullptr;
  CHECK(getClassObject(kPageClsid, IID_IClassFactory, reinterpret_cast<void**>(&pageFactory)) ==
        S_OK);
  if (pageFactory != nullptr) pageFactory->Release();

  IClassFactory* factory = nullptr;
  CHECK(getClassObject(kControlClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) ==
        S_OK);
  if (factory == nullptr) return;
  IDispatch* control = nullptr;
  CHECK(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&control)) ==
        S_OK);
  // The factory goes before the unload check, so the S_FALSE that follows is owed to the living
  // control alone.
  factory->Release();
  if (control == nullptr) return;
  CHECK(canUnload() == S_FALSE);

  // Names in any letter case, as the platform looks them up.
  OLECHAR name[] = L"getMANUFACTURER";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  CHECK(control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id) == S_OK);
  CHECK_EQ(id, DISPID{7});

  VARIANT result;
  VariantInit(&result);
  CHECK(Call(control, 7, DISPATCH_METHOD, nullptr, 0, &result) == S_OK);
  CHECK_EQ(int{result.vt}, int{VT_I4});
  CHECK_EQ(result.lVal, LONG{1515146049});

  VariantInit(&result);
  CHECK(Call(control, 10, DISPATCH_METHOD, nullptr, 0, &result) == S_OK);
  CHECK_EQ(int{result.vt}, int{VT_BSTR});
  // The string is compared only when the type is VT_BSTR, since bstrVal shares its storage with
  // the other value types. VariantClear then frees it.
  if (result.vt == VT_BSTR) CHECK(std::wcscmp(result.bstrVal, L"Ostrel Camera (Serial)") == 0);
  VariantClear(&result);

  VARIANT owner;
  VariantInit(&owner);
  owner.vt = VT_I4;
  owner.lVal = 42;
  // A put yields no value, so no result is passed; the get that follows must read the same 42
  // back.
  CHECK(Call(control, 1, DISPATCH_PROPERTYPUT, &owner, 1, nullptr) == S_OK);
  VariantInit(&result);
  CHECK(Call(control, 1, DISPATCH_PROPERTYGET, nullptr, 0, &result) == S_OK);
  CHECK_EQ(result.lVal, LONG{42});

  VariantInit(&result);
  CHECK(Call(control, 999, DISPATCH_METHOD, nullptr, 0, &result) == DISP_E_MEMBERNOTFOUND);

  // A script's variable passed by reference for a by-value argument (Open's longs) keeps its
  // value and type: only long* parameters turn the variable into a long.
  VARIANT variable;
  VariantInit(&variable);
  variable.vt = VT_BSTR;
  variable.bstrVal = SysAllocString(L"5");
  VARIANT byReference[2];
  // Both arguments point at the one variable, so an in-place conversion of either would show in
  // the checks below, and their order makes no difference.
  for (VARIANT& arg : byReference) {
    VariantInit(&arg);
    arg.vt = VT_BYREF | VT_VARIANT;
    arg.pvarVal = &variable;
  }
  VariantInit(&result);
  CHECK(Call(control, 3, DISPATCH_METHOD, byReference, 2, &result) == S_OK);
  CHECK_EQ(int{variable.vt}, int{VT_BSTR});
  if (variable.vt == VT_BSTR) CHECK(std::wcscmp(variable.bstrVal, L"5") == 0);
  VariantClear(&result);
  VariantClear(&variable);

  // IsConnected's BOOL* takes a dispatch boolean by reference, VT_BYREF | VT_BOOL, and writes
  // VARIANT_FALSE (no camera is connected); a variable holding a boolean, passed by reference as
  // a script passes its variables, stays a boolean.
  VARIANT_BOOL flag = VARIANT_TRUE;
  VARIANT boolean;
  VariantInit(&boolean);
  boolean.vt = VT_BYREF | VT_BOOL;
  boolean.pboolVal = &flag;
  VariantInit(&result);
  CHECK(Call(control, 12, DISPATCH_METHOD, &boolean, 1, &result) == S_OK);
  // Two results travel separately: Invoke's HRESULT says that the call reached the member, and the
  // member's own code comes back in scode under VT_ERROR.
  CHECK_EQ(int{result.vt}, int{VT_ERROR});
  CHECK_EQ(long{result.scode}, 0L);
  // The flag started as VARIANT_TRUE, so VARIANT_FALSE proves that the member wrote it. A
  // VARIANT_BOOL is two bytes and a BOOL four, so the value has to be narrowed on its way here.
  CHECK_EQ(int{flag}, int{VARIANT_FALSE});
  VARIANT scriptVariable;
  VariantInit(&scriptVariable);
  scriptVariable.vt = VT_BOOL;
  scriptVariable.boolVal = VARIANT_TRUE;
  VARIANT byVariable;
  VariantInit(&byVariable);
  byVariable.vt = VT_BYREF | VT_VARIANT;
  byVariable.pvarVal = &scriptVariable;
  VariantInit(&result);
  CHECK(Call(control, 12, DISPATCH_METHOD, &byVariable, 1, &result) == S_OK);
  CHECK_EQ(int{scriptVariable.vt}, int{VT_BOOL});
  CHECK_EQ(int{scriptVariable.boolVal}, int{VARIANT_FALSE});
  // A null boolean reaches the member as a null pointer, which it refuses.
  boolean.pboolVal = nullptr;
  VariantInit(&result);
  CHECK(Call(control, 12, DISPATCH_METHOD, &boolean, 1, &result) == S_OK);
  // The refusal appears only in scode, while Invoke itself still succeeds.
  CHECK_EQ(long{result.scode}, -100008L);

  control->Release();
  // Both factories and the control have been released by now; a reference still held would keep
  // the answer at S_FALSE.
  CHECK(canUnload() == S_OK);
}

TEST_CASE(ModuleCarriesItsResources) {
  HMODULE module = Module();
  CHECK(module != nullptr);
  if (module == nullptr) return;
  struct Text {
    UINT id;
    const wchar_t* text;
  };
  for (const Text& row : {Text{1, L"QVR Device Ostrel Serial Control"},
                          Text{2, L"QVR Device Ostrel Serial Property Page"}, Text{200, L"General"},
                          Text{201, L"Ostrel Camera (Serial)"}, Text{209, L"Uploading "}}) {
    wchar_t buffer[256] = {};
    const int length = LoadStringW(module, row.id, buffer, 256);
    // LoadStringW returns 0 for a missing string. The whole text is compared, so the trailing
    // space of "Uploading " counts.
    CHECK(length > 0 && std::wcscmp(buffer, row.text) == 0);
  }

  CHECK(FindResourceW(module, MAKEINTRESOURCEW(200), MAKEINTRESOURCEW(5)) != nullptr);  // dialog
  // Zero width and height without LR_DEFAULTSIZE keep the resource's own size, so the 16 by 15
  // checked below is that of the stored bitmap.
  HBITMAP bitmap = static_cast<HBITMAP>(
      LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
  CHECK(bitmap != nullptr);
  if (bitmap != nullptr) {
    BITMAP info{};
    CHECK(GetObjectW(bitmap, sizeof info, &info) == sizeof info);
    CHECK_EQ(info.bmWidth, LONG{16});
    CHECK_EQ(info.bmHeight, LONG{15});
    DeleteObject(bitmap);
  }

  // Type 16 is RT_VERSION, and a module's version block has the identifier 1.
  HRSRC version = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
  CHECK(version != nullptr);
  if (version != nullptr) {
    const void* data = LockResource(LoadResource(module, version));
    const VS_FIXEDFILEINFO* fixed = nullptr;
    // The fixed part follows the block's header: "VS_VERSION_INFO" and its padding.
    const auto* bytes = static_cast<const uint8_t*>(data);
    const DWORD size = SizeofResource(module, version);
    // Parts of the block are aligned to four bytes, hence the step. Three header words take 6
    // bytes and the 16 wide characters of the key, with its terminator, take 32; that makes 38,
    // padded to 40, where the signature is expected. The bound keeps a whole structure inside the
    // resource, and a block that is too small leaves fixed null.
    for (DWORD at = 0; at + sizeof(VS_FIXEDFILEINFO) <= size; at += 4) {
      const auto* candidate = reinterpret_cast<const VS_FIXEDFILEINFO*>(bytes + at);
      if (candidate->dwSignature == 0xFEEF04BD) {
        fixed = candidate;
        break;
      }
    }
    CHECK(fixed != nullptr);
    if (fixed != nullptr) {
      // Each half packs two 16-bit numbers, high word first: 0x00010001 is 1.1 and 0x00000001 is
      // 0.1, so the file version is 1.1.0.1.
      CHECK_EQ(fixed->dwFileVersionMS, DWORD{0x00010001});
      CHECK_EQ(fixed->dwFileVersionLS, DWORD{0x00000001});
    }
  }

  wchar_t path[MAX_PATH] = {};
  CHECK(GetModuleFileNameW(module, path, MAX_PATH) > 0);
  ITypeLib* library = nullptr;
  // REGKIND_NONE reads the type library from the module's file without registering it, so the test
  // leaves the registry alone.
  CHECK(LoadTypeLibEx(path, REGKIND_NONE, &library) == S_OK);
  if (library == nullptr) return;
  ITypeInfo* info = nullptr;
  CHECK(library->GetTypeInfoOfGuid(kDispatchIid, &info) == S_OK);
  if (info != nullptr) {
    TYPEATTR* attributes = nullptr;
    CHECK(info->GetTypeAttr(&attributes) == S_OK);
    if (attributes != nullptr) {
      // OwnerID and the 45 methods.
      CHECK_EQ(attributes->cFuncs + attributes->cVars, 46);
      // The attributes belong to the type info and must be given back through it before it is
      // released.
      info->ReleaseTypeAttr(attributes);
    }
    info->Release();
  }
  library->Release();
}

}  // namespace
