#include "server/control_dispatch.h"

#include <cstddef>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "component/dispatch_table.h"
#include "platform/no_throw.h"
#include "server/dispatch_args.h"

namespace kavlo {
namespace {

// Every member of _DKavlo after the property, one row each: dispatch id and the member of
// CKavloCtrl it calls. Each row's C++ signature is checked against the dispatch table below.
#define KAVLO_GENERIC_MEMBERS(X) \
  X(2, Initialize)               \
  X(3, Open)                     \
  X(4, Close)                    \
  X(5, DoAction)                 \
  X(6, GetComponentSubType)      \
  X(7, GetManufacturer)          \
  X(8, GetVersion)               \
  X(9, GetFlags)                 \
  X(10, GetCaption)              \
  X(11, Connect)                 \
  X(12, IsConnected)

// The camera members. Their long* parameters arrive as the address the caller passed and reach
// the member as its typed pointer (see ArgAs).
#define KAVLO_CAMERA_MEMBERS(X) \
  X(13, GetSpecification)       \
  X(14, GetStatus)              \
  X(15, GetError)               \
  X(16, GetFeatureList)         \
  X(17, GetFeatureCapability)   \
  X(18, GetFeature)             \
  X(19, SetFeature)             \
  X(20, GetFeatureDefault)      \
  X(21, SetFeatureDefault)      \
  X(22, RestoreFeatureDefault)  \
  X(23, StartCapture)           \
  X(24, StopCapture)            \
  X(25, GetFileList)            \
  X(26, GetFileInfo)            \
  X(27, EraseFile)              \
  X(28, GetData)                \
  X(29, SetData)                \
  X(30, GetNewFileList)         \
  X(31, GetS1Mode)              \
  X(32, SetS1Mode)              \
  X(33, CreateDirectory)        \
  X(34, CreateGroup)            \
  X(35, GetFileTag)             \
  X(36, SetFileTag)             \
  X(37, GetClock)               \
  X(38, SetClock)               \
  X(39, GetPower)               \
  X(40, SetPower)               \
  X(41, ReadHostPRAM)           \
  X(42, WriteHostPRAM)          \
  X(43, GetSystemFileList)      \
  X(44, RunApp)                 \
  X(45, GetScriptName)          \
  X(46, SendReceiveCameraDirect)

// --- Signature check: does the C++ member take and give what the dispatch table says? ---

template <class T>
constexpr bool ParamFits(DispType type) {
  if constexpr (std::is_pointer_v<T>)
    return type == DispType::kLongRef || type == DispType::kBoolRef;
  else if constexpr (std::is_integral_v<T> && sizeof(T) == 4)
    return type == DispType::kLong || type == DispType::kBool;
  else
    return false;
}

template <class R>
constexpr bool ResultFits(DispType type) {
  if constexpr (std::is_same_v<R, BSTR>)
    return type == DispType::kBstr;
  else if constexpr (std::is_integral_v<R> && sizeof(R) == 4)
    return type == DispType::kScode || type == DispType::kLong;
  else
    return false;
}

template <class M>
struct Signature;
template <class R, class... P>
struct Signature<R (CKavloCtrl::*)(P...)> {
  static constexpr bool Fits(DISPID id) {
    const DispMember& m = kDispatchMembers[id - 1];
    if (m.id != id || m.kind != DispKind::kMethod || m.paramCount != sizeof...(P)) return false;
    size_t i = 0;
    return ResultFits<R>(m.result) && (ParamFits<P>(m.params[i++].type) && ...);
  }
};

// Unevaluated: the camera members need only be declared for this check.
#define KAVLO_CHECK_ROW(rowId, member)                                           \
  static_assert(Signature<decltype(&CKavloCtrl::member)>::Fits(rowId),           \
                #member " does not take and give what the dispatch table says"); \
  static_assert(std::string_view(kDispatchMembers[(rowId)-1].name) == #member,   \
                #member " has another dispatch id");
KAVLO_GENERIC_MEMBERS(KAVLO_CHECK_ROW)
KAVLO_CAMERA_MEMBERS(KAVLO_CHECK_ROW)
#undef KAVLO_CHECK_ROW

// --- Calling a member with converted arguments ---

// A long* or BOOL* argument is the in-process address the caller passed, taken as the pointer
// type the member declares: a record (StatusRecord*, const HostFileRef*, HostDateTime*), a slot
// that receives a pointer (LONG**, FeatureValueRecord**, HGLOBAL*, void**), a buffer (char*,
// void*), or a value carried in the pointer itself (the HGLOBAL of SetData, the host proxy of
// Initialize, the packed 'tlap' parameter of StartCapture). Nothing is read through it here.
template <class T>
T ArgAs(const DispArg& arg) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(arg.address);
  else
    return static_cast<T>(arg.value);
}

HRESULT StoreResult(VARIANT* out, DispType type, LONG value) {
  if (!out) return S_OK;
  out->vt = type == DispType::kScode ? VT_ERROR : VT_I4;
  if (out->vt == VT_ERROR)
    out->scode = value;
  else
    out->lVal = value;
  return S_OK;
}

// A member returns a null string only when the string could not be allocated.
HRESULT StoreResult(VARIANT* out, DispType, BSTR value) {
  if (!value) return E_OUTOFMEMORY;
  if (!out) {
    SysFreeString(value);
    return S_OK;
  }
  out->vt = VT_BSTR;
  out->bstrVal = value;
  return S_OK;
}

// Calls the member. One that throws std::bad_alloc ends, if it returns a result code, as it would
// had it returned RESULT_OUT_OF_MEMORY itself; for the others the exception goes on to the
// caller's guard.
template <auto Member, DISPID Id, class R, class... A>
R GuardedCall(CKavloCtrl& c, A... args) {
  if constexpr (kDispatchMembers[Id - 1].result == DispType::kScode) {
    try {
      return (c.*Member)(args...);
    } catch (const std::bad_alloc&) {
      return RESULT_OUT_OF_MEMORY;
    }
  } else {
    return (c.*Member)(args...);
  }
}

using Thunk = HRESULT (*)(CKavloCtrl&, DispArg*, VARIANT*);

template <auto Member, DISPID Id, class R, class... P>
HRESULT CallWith(CKavloCtrl& c, DispArg* args, VARIANT* result, R (CKavloCtrl::*)(P...)) {
  (void)args;  // unused by members without parameters
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return StoreResult(result, kDispatchMembers[Id - 1].result,
                       GuardedCall<Member, Id, R>(c, ArgAs<P>(args[I])...));
  }
  (std::index_sequence_for<P...>{});
}

template <auto Member, DISPID Id>
HRESULT Call(CKavloCtrl& c, DispArg* args, VARIANT* result) {
  return CallWith<Member, Id>(c, args, result, Member);
}

// The same call for a caller that goes through a vtable (the system's automation on Windows):
// a function taking the instance and the parameters as the type library declares them (long,
// or long* for every pointer).
template <class P>
using TypeLibArg = std::conditional_t<std::is_pointer_v<P>, LONG*, LONG>;

template <class P>
P FromTypeLib(TypeLibArg<P> arg) {
  if constexpr (std::is_pointer_v<P>)
    return reinterpret_cast<P>(arg);  // the in-process address the caller passed
  else
    return static_cast<P>(arg);
}

// The system's automation calls it from its own frames, which no exception may cross: one that
// the member result cannot carry is left in self->failure for Invoke to return.
template <auto Member, DISPID Id, class M>
struct VtableThunk;
template <auto Member, DISPID Id, class R, class... P>
struct VtableThunk<Member, Id, R (CKavloCtrl::*)(P...)> {
  static R STDMETHODCALLTYPE Call(ControlVtableInstance* self, TypeLibArg<P>... args) {
    try {
      return GuardedCall<Member, Id, R>(*self->control, FromTypeLib<P>(args)...);
    } catch (const std::bad_alloc&) {
      self->failure = E_OUTOFMEMORY;
    } catch (...) {
      self->failure = E_UNEXPECTED;
    }
    return R{};
  }
  static VtableFunction Erased() { return reinterpret_cast<VtableFunction>(&Call); }
};

struct Binding {
  DISPID id;
  Thunk call;
  VtableFunction (*vtable)();  // gives the member's vtable function
};

// Every member after the property, in dispatch-id order.
#define KAVLO_BIND_ROW(rowId, member)        \
  {rowId, &Call<&CKavloCtrl::member, rowId>, \
   &VtableThunk<&CKavloCtrl::member, rowId, decltype(&CKavloCtrl::member)>::Erased},
constexpr Binding kBindings[] = {KAVLO_GENERIC_MEMBERS(KAVLO_BIND_ROW)
                                     KAVLO_CAMERA_MEMBERS(KAVLO_BIND_ROW)};
#undef KAVLO_BIND_ROW

constexpr bool BindingsAreInIdOrder() {
  for (size_t i = 0; i < std::size(kBindings); ++i)
    if (kBindings[i].id != DISPID(i + 2)) return false;
  return true;
}
static_assert(std::size(kBindings) == std::size(kDispatchMembers) - 1 && BindingsAreInIdOrder(),
              "every method of _DKavlo is bound, in dispatch-id order");

Thunk FindBinding(DISPID id) {
  if (id < 2 || size_t(id) - 2 >= std::size(kBindings)) return nullptr;
  return kBindings[id - 2].call;
}

constexpr DISPID kOwnerId = 1;

LONG STDMETHODCALLTYPE GetOwnerId(ControlVtableInstance* self) {
  return self->control->GetOwnerID();
}
void STDMETHODCALLTYPE PutOwnerId(ControlVtableInstance* self, LONG value) {
  self->control->SetOwnerID(value);
}

HRESULT InvokeOwnerId(CKavloCtrl& control, WORD flags, const DISPPARAMS& params, VARIANT* result,
                      UINT* argErr) {
  if (flags & DISPATCH_PROPERTYPUT) {
    if (params.cNamedArgs == 0) return DISP_E_PARAMNOTFOUND;
    if (params.cNamedArgs != 1 || params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
      return DISP_E_NONAMEDARGS;
    if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;
    DispArg value;
    if (!ConvertArgument(params.rgvarg[0], DispType::kLong, &value)) {
      if (argErr) *argErr = 0;
      return DISP_E_TYPEMISMATCH;
    }
    control.SetOwnerID(value.value);
    return S_OK;
  }
  if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
  if (params.cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  if (params.cArgs != 0) return DISP_E_BADPARAMCOUNT;
  return StoreResult(result, DispType::kLong, control.GetOwnerID());
}

}  // namespace

VtableFunction ControlVtableFunction(DISPID id, WORD invokeKind) {
  if (id == kOwnerId) {
    if (invokeKind == DISPATCH_PROPERTYGET) return reinterpret_cast<VtableFunction>(&GetOwnerId);
    if (invokeKind == DISPATCH_PROPERTYPUT) return reinterpret_cast<VtableFunction>(&PutOwnerId);
    return nullptr;
  }
  if (invokeKind != DISPATCH_METHOD) return nullptr;
  if (id < 2 || size_t(id) - 2 >= std::size(kBindings)) return nullptr;
  return kBindings[id - 2].vtable();
}

namespace {

HRESULT InvokeMember(CKavloCtrl& control, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params,
                     VARIANT* result, UINT* argErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  const DispMember* member = FindDispatchMember(id);
  if (!member) return DISP_E_MEMBERNOTFOUND;
  if (!params || (params->cArgs && !params->rgvarg) ||
      (params->cNamedArgs && !params->rgdispidNamedArgs))
    return E_INVALIDARG;
  if (result) VariantInit(result);
  if (member->kind == DispKind::kProperty)
    return InvokeOwnerId(control, flags, *params, result, argErr);

  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  if (params->cArgs != member->paramCount) return DISP_E_BADPARAMCOUNT;
  DispArg args[kMaxDispParams];
  for (size_t i = 0; i < member->paramCount; ++i) {
    // Parameter i is the i-th from the end of rgvarg.
    UINT slot = UINT(params->cArgs - 1 - i);
    if (!ConvertArgument(params->rgvarg[slot], member->params[i].type, &args[i])) {
      if (argErr) *argErr = slot;
      return DISP_E_TYPEMISMATCH;
    }
  }
  const HRESULT hr = FindBinding(id)(control, args, result);
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < member->paramCount; ++i) WriteBackArgument(args[i]);
  return S_OK;
}

}  // namespace

HRESULT InvokeControlMember(CKavloCtrl& control, DISPID id, REFIID riid, WORD flags,
                            DISPPARAMS* params, VARIANT* result, UINT* argErr) {
  const HRESULT hr = CatchAsHresult(
      [&] { return InvokeMember(control, id, riid, flags, params, result, argErr); });
  // A call that failed hands nothing out.
  if (FAILED(hr) && result && result->vt == VT_BSTR) VariantClear(result);
  return hr;
}

HRESULT GetControlIdsOfNames(REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (count == 0) return S_OK;
  if (!names || !ids) return E_INVALIDARG;
  HRESULT hr = S_OK;
  const DispMember* member =
      names[0] ? FindDispatchMember(std::basic_string_view<OLECHAR>(names[0])) : nullptr;
  ids[0] = member ? member->id : DISPID_UNKNOWN;
  if (!member) hr = DISP_E_UNKNOWNNAME;
  for (UINT n = 1; n < count; ++n) {
    ids[n] = DISPID_UNKNOWN;
    if (!member || !names[n]) {
      hr = DISP_E_UNKNOWNNAME;
      continue;
    }
    std::basic_string_view<OLECHAR> wanted(names[n]);
    for (size_t i = 0; i < member->paramCount; ++i) {
      if (NameMatches(member->params[i].name, wanted)) ids[n] = DISPID(i);
    }
    if (ids[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

}  // namespace kavlo
