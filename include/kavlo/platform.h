// Platform types and functions the component is written against.
//
// On Windows these are the system's own (windows.h, ole2.h, oleauto.h) and this header only
// includes them. Elsewhere our own small layer provides the same names, signatures and layouts,
// so that code above it never knows which one it got. OLECHAR is a 16-bit character on both, so
// a BSTR has the same characters and length prefix everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavlo/export.h"

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <ole2.h>
#include <oleauto.h>
#include <olectl.h>
#include <windows.h>

#else  // our own layer

// Fixed-width types, not `long`, which is 64 bits on LP64 systems and would change the size of
// every record and signature built from these names.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t BOOL;
typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef unsigned int UINT;
typedef int INT;
typedef size_t SIZE_T;
typedef uint32_t LCID;
typedef LONG DISPID;
// 16 bits wide, unlike the 32-bit BOOL, so a pointer to one type must not be passed as the other.
typedef int16_t VARIANT_BOOL;
typedef uint16_t VARTYPE;
typedef void* HGLOBAL;
typedef char16_t OLECHAR;
// Same type as LPOLESTR, so the compiler accepts a plain string where a BSTR is needed. The length
// sits in front of the first character, so only pointers from the SysAllocString functions have
// one.
typedef OLECHAR* BSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define STDMETHODCALLTYPE

// 16 bytes without padding. Data1 to Data3 are integers in host byte order, Data4 holds bytes in
// written order: {025F06E6-5503-11D1-91D7-0060081E8747} has Data4 starting 0x91, 0xD7, 0x00, 0x60.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
// Aliases of one type: swapping a CLSID and an IID in a call still compiles.
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) {
  return !(a == b);
}

// Result values with their standard numbers.
#define S_OK ((HRESULT)0)
// A success code: SUCCEEDED(S_FALSE) is true, so a caller that must tell it apart compares with
// S_OK.
#define S_FALSE ((HRESULT)1)
// The cast makes the value negative where `long` has 64 bits: 0x80004001 becomes -2147467263.
// Without it, comparing a returned HRESULT with the constant would fail.
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define SELFREG_E_TYPELIB ((HRESULT)0x80040200L)
#define SELFREG_E_CLASS ((HRESULT)0x80040201L)
#define DISP_E_UNKNOWNINTERFACE ((HRESULT)0x80020001L)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003L)
#define DISP_E_PARAMNOTFOUND ((HRESULT)0x80020004L)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005L)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006L)
#define DISP_E_NONAMEDARGS ((HRESULT)0x80020007L)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008L)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009L)
#define DISP_E_BADINDEX ((HRESULT)0x8002000BL)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000EL)
#define TYPE_E_ELEMENTNOTFOUND ((HRESULT)0x8002802BL)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// Global memory.
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
// GMEM_FIXED is 0 and cannot be tested as a bit; a block is fixed when GMEM_MOVEABLE is absent.
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

KAVLO_API HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
KAVLO_API void* GlobalLock(HGLOBAL hMem);
KAVLO_API BOOL GlobalUnlock(HGLOBAL hMem);
KAVLO_API SIZE_T GlobalSize(HGLOBAL hMem);
// Null means success; a failed call gives the handle back.
KAVLO_API HGLOBAL GlobalFree(HGLOBAL hMem);

// The COM task allocator.
KAVLO_API void* CoTaskMemAlloc(SIZE_T cb);
KAVLO_API void CoTaskMemFree(void* pv);

// Strings with a length prefix and 16-bit characters.
KAVLO_API BSTR SysAllocString(const OLECHAR* psz);
// `ui` counts characters, not bytes, and the text may contain NULs, since the length comes from
// the prefix.
KAVLO_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
KAVLO_API UINT SysStringLen(BSTR bstr);
KAVLO_API void SysFreeString(BSTR bstrString);

// Automation values, as far as the dispatch interfaces here use them.
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_USERDEFINED = 29,
  // A flag added to a base type: VT_BYREF | VT_BOOL is 0x400B and selects pboolVal, the caller's
  // variable, instead of boolVal.
  VT_BYREF = 0x4000,
};
// All bits set, so it never equals TRUE (1); test against VARIANT_FALSE instead.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

struct IUnknown;
struct IDispatch;
struct ITypeInfo;

// `vt` says which union member is valid. The three reserved words place the union at offset 8.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    INT intVal;
    UINT uintVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SHORT* piVal;
    LONG* plVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    BSTR* pbstrVal;
    VARIANT* pvarVal;
    void* byref;
    // The largest member: its two pointers make VARIANT 24 bytes on 64-bit systems and 16 on
    // 32-bit ones.
    struct {
      void* pvRecord;
      void* pRecInfo;
    } brecVal;
  };
};
typedef VARIANT VARIANTARG;

// Sets VT_EMPTY without releasing what was there; VariantClear is the one that frees a held string
// or interface.
KAVLO_API void VariantInit(VARIANT* pvarg);
KAVLO_API HRESULT VariantClear(VARIANT* pvarg);

// Arguments are stored last first: for kProgressSetRange(lower, upper), rgvarg[0] is upper and
// rgvarg[1] is lower. cArgs includes the named ones.
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// Filled when Invoke returns DISP_E_EXCEPTION; the caller then frees the three strings.
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// Bits that a caller may combine, such as method and property get as 0x3, so test them with &
// rather than ==.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800

// COM interfaces, declared with the Win32 method order and layout.
struct IUnknown {
  // Declaration order fixes the vtable slots: these three come first and derived interfaces
  // continue after them. Inserting or reordering methods breaks binary callers.
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  // Protected, so nobody deletes through an interface pointer and lifetime ends in Release. Not
  // virtual, since that would add vtable entries.
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  // A non-null pUnkOuter asks for aggregation; a class that does not support it answers
  // CLASS_E_NOAGGREGATION.
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                   void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

struct IDispatch : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  // rgszNames[0] is the member and the rest are its parameter names; rgDispId needs room for
  // cNames results.
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                                  LCID lcid, DISPID* rgDispId) = 0;
  // `riid` is reserved and must be IID_NULL. For a bad argument, *puArgErr receives its index in
  // rgvarg, so it counts from the last argument.
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                           DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                           EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

extern KAVLO_API const IID IID_IUnknown;
extern KAVLO_API const IID IID_IClassFactory;
extern KAVLO_API const IID IID_IDispatch;
extern KAVLO_API const IID IID_NULL;

#endif  // _WIN32
