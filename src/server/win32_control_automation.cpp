// IDispatch on Windows: the system's automation over the type library in the module's
// resources. Names resolve through the type information of _DKavlo; calls go through DispInvoke
// over a vtable description made from that same type information, so the system checks counts
// and types, converts arguments and resolves named ones exactly as for any other control.

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "component/dispatch_table.h"
#include "platform/win32/this_module.h"
#include "server/control_automation.h"
#include "server/control_dispatch.h"
#include "server/identifiers.h"

namespace kavlo {
namespace {

HRESULT LoadModuleTypeLibrary(ITypeLib** library) {
  const std::wstring path = Widen(ThisModulePath());
  if (path.empty()) return TYPE_E_CANTLOADLIBRARY;
  return LoadTypeLibEx(path.c_str(), REGKIND_NONE, library);
}

// The type a vtable caller passes for a declared parameter: long, or a long* as VT_BYREF.
VARTYPE PassedType(const TYPEDESC& desc) {
  if (desc.vt == VT_PTR && desc.lptdesc) return VARTYPE(desc.lptdesc->vt | VT_BYREF);
  return desc.vt;
}

// The interface a type description stands for: itself, or a coclass's first interface (the
// system may describe the vtable as a class implementing it). One new reference in *out.
HRESULT InterfaceOf(ITypeInfo* info, ITypeInfo** out) {
  TYPEATTR* attr = nullptr;
  HRESULT hr = info->GetTypeAttr(&attr);
  if (FAILED(hr)) return hr;
  const bool coclass = attr->typekind == TKIND_COCLASS;
  info->ReleaseTypeAttr(attr);
  if (!coclass) {
    info->AddRef();
    *out = info;
    return S_OK;
  }
  HREFTYPE ref = 0;
  hr = info->GetRefTypeOfImplType(0, &ref);
  return SUCCEEDED(hr) ? info->GetRefTypeInfo(ref, out) : hr;
}

// One member of the vtable description, with the names it points at.
struct Method {
  std::vector<std::wstring> names;  // member, then parameters
  std::vector<VARTYPE> types;
  DISPID id;
  WORD kind;
  VARTYPE result;
  VtableFunction function;
};

class SystemAutomation final : public ControlAutomation {
 public:
  SystemAutomation(CKavloCtrl& control, ITypeInfo* registered)
      : registered_(registered), instance_{nullptr, &control} {}
  ~SystemAutomation() override {
    if (vtableInfo_) vtableInfo_->Release();
    registered_->Release();
  }
  SystemAutomation(const SystemAutomation&) = delete;
  SystemAutomation& operator=(const SystemAutomation&) = delete;

  // Describes every member the control can call now, in vtable order.
  HRESULT Build() {
    TYPEATTR* attr = nullptr;
    HRESULT hr = registered_->GetTypeAttr(&attr);
    if (FAILED(hr)) return hr;
    std::vector<Method> methods;
    for (UINT i = 0; SUCCEEDED(hr) && i < attr->cVars; ++i) hr = AddProperty(i, &methods);
    for (UINT i = 0; SUCCEEDED(hr) && i < attr->cFuncs; ++i) hr = AddFunction(i, &methods);
    registered_->ReleaseTypeAttr(attr);
    if (FAILED(hr)) return hr;

    std::vector<std::vector<PARAMDATA>> params(methods.size());
    std::vector<METHODDATA> data(methods.size());
    for (size_t m = 0; m < methods.size(); ++m) {
      Method& method = methods[m];
      for (size_t p = 0; p < method.types.size(); ++p)
        params[m].push_back({method.names[p + 1].data(), method.types[p]});
      data[m] = {method.names[0].data(),
                 params[m].empty() ? nullptr : params[m].data(),
                 method.id,
                 UINT(m),
                 CC_STDCALL,
                 UINT(method.types.size()),
                 method.kind,
                 method.result};
      vtable_.push_back(reinterpret_cast<const void*>(method.function));
    }
    INTERFACEDATA description{data.data(), UINT(data.size())};
    ITypeInfo* made = nullptr;
    hr = CreateDispTypeInfo(&description, LOCALE_SYSTEM_DEFAULT, &made);
    if (FAILED(hr)) return hr;
    hr = InterfaceOf(made, &vtableInfo_);
    made->Release();
    instance_.vtable = vtable_.data();
    return hr;
  }

  ITypeInfo* DispatchTypeInfo() override { return registered_; }

  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return DispGetIDsOfNames(registered_, names, count, ids);
  }

  HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    // A script passes its variables by reference as variants; a long* parameter then refers
    // to a long converted from the variant the script holds, and once the call has been made
    // the variable becomes that long (as by-reference arguments do), carrying what the member
    // wrote. Only long* parameters are treated so, and the variable is written only when the
    // call succeeds: a refused call or a by-value argument leaves it as it was.
    //
    // A BOOL* parameter (a long* in the type library) also takes a dispatch boolean by
    // reference, VT_BYREF | VT_BOOL, or a variable holding one: the member writes a BOOL, and
    // the boolean gets VARIANT_TRUE or VARIANT_FALSE, so a script's Boolean stays a Boolean.
    std::vector<VARIANTARG> args;
    std::vector<VARIANT> converted;
    std::vector<VARIANT*> variables;
    std::vector<VARIANT_BOOL*> booleans;
    DISPPARAMS passed{};
    if (params) {
      passed = *params;
      if (params->rgvarg && params->cArgs) {
        args.assign(params->rgvarg, params->rgvarg + params->cArgs);
        converted.resize(args.size());
        variables.assign(args.size(), nullptr);
        booleans.assign(args.size(), nullptr);
        for (UINT k = 0; k < params->cArgs; ++k) {
          VARIANTARG& arg = args[k];
          const ParamKind kind = KindOf(id, flags, *params, k);
          if (kind == ParamKind::kValue) continue;
          VariantInit(&converted[k]);
          if (kind == ParamKind::kBoolPointer && arg.vt == (VT_BYREF | VT_BOOL)) {
            booleans[k] = arg.pboolVal;
            converted[k].vt = VT_I4;
            converted[k].lVal = arg.pboolVal && *arg.pboolVal ? TRUE : FALSE;
            arg.vt = VT_BYREF | VT_I4;
            arg.plVal = arg.pboolVal ? &converted[k].lVal : nullptr;  // null: the member refuses
            continue;
          }
          if (arg.vt != (VT_BYREF | VT_VARIANT) || !arg.pvarVal || (arg.pvarVal->vt & VT_BYREF))
            continue;
          VARIANT* held = arg.pvarVal;
          if (kind == ParamKind::kBoolPointer && held->vt == VT_BOOL) {
            booleans[k] = &held->boolVal;
            converted[k].vt = VT_I4;
            converted[k].lVal = held->boolVal ? TRUE : FALSE;
          } else if (FAILED(VariantChangeType(&converted[k], held, 0, VT_I4))) {
            continue;
          } else {
            variables[k] = held;
          }
          arg.vt = VT_BYREF | VT_I4;
          arg.plVal = &converted[k].lVal;  // a VARIANT's room: a stored pointer fits too
        }
        passed.rgvarg = args.data();
      }
    }
    instance_.failure = S_OK;
    HRESULT hr = DispInvoke(&instance_, vtableInfo_, id, flags, params ? &passed : nullptr, result,
                            excepInfo, argErr);
    // A member that threw where its result could not say so.
    if (SUCCEEDED(hr) && FAILED(instance_.failure)) hr = instance_.failure;
    // A member returns a null string only when the string could not be allocated.
    if (SUCCEEDED(hr) && result && result->vt == VT_BSTR && !result->bstrVal) hr = E_OUTOFMEMORY;
    if (FAILED(hr)) {
      if (result) VariantClear(result);
      return hr;
    }
    for (size_t k = 0; k < variables.size(); ++k) {
      if (booleans[k]) *booleans[k] = converted[k].lVal ? VARIANT_TRUE : VARIANT_FALSE;
      if (!variables[k]) continue;
      VariantClear(variables[k]);
      *variables[k] = converted[k];  // VT_I4, with every byte the member wrote
    }
    // Result codes travel as the value they are: the system would turn a negative SCODE result
    // into an exception, so the vtable returns them as longs and they are retyped here.
    if (result && result->vt == VT_I4 && ReturnsResultCode(id)) result->vt = VT_ERROR;
    return hr;
  }

 private:
  // OwnerID: a get returning long and a put taking one.
  HRESULT AddProperty(UINT index, std::vector<Method>* methods) {
    VARDESC* var = nullptr;
    HRESULT hr = registered_->GetVarDesc(index, &var);
    if (FAILED(hr)) return hr;
    std::wstring name = Name(var->memid);
    VARTYPE type = var->elemdescVar.tdesc.vt;
    DISPID id = var->memid;
    registered_->ReleaseVarDesc(var);
    VtableFunction get = ControlVtableFunction(id, DISPATCH_PROPERTYGET);
    VtableFunction put = ControlVtableFunction(id, DISPATCH_PROPERTYPUT);
    if (get) methods->push_back({{name}, {}, id, DISPATCH_PROPERTYGET, type, get});
    if (put)
      methods->push_back({{name, L"value"}, {type}, id, DISPATCH_PROPERTYPUT, VT_EMPTY, put});
    return S_OK;
  }

  HRESULT AddFunction(UINT index, std::vector<Method>* methods) {
    FUNCDESC* func = nullptr;
    HRESULT hr = registered_->GetFuncDesc(index, &func);
    if (FAILED(hr)) return hr;
    VtableFunction function = ControlVtableFunction(func->memid, WORD(func->invkind));
    if (function) {
      VARTYPE returned = func->elemdescFunc.tdesc.vt;
      if (returned == VT_ERROR) {
        resultCodeMembers_.push_back(func->memid);
        returned = VT_I4;
      }
      Method method{{}, {}, func->memid, WORD(func->invkind), returned, function};
      BSTR names[16] = {};
      UINT count = 0;
      hr = registered_->GetNames(func->memid, names, 16, &count);
      for (UINT n = 0; n < count; ++n) {
        method.names.emplace_back(names[n], SysStringLen(names[n]));
        SysFreeString(names[n]);
      }
      for (SHORT p = 0; p < func->cParams; ++p) {
        method.types.push_back(PassedType(func->lprgelemdescParam[p].tdesc));
        if (method.names.size() < size_t(p) + 2) method.names.push_back(L"arg");
      }
      if (SUCCEEDED(hr)) {
        methodParams_.emplace_back(method.id, method.types);
        methods->push_back(std::move(method));
      }
    }
    registered_->ReleaseFuncDesc(func);
    return hr;
  }

  enum class ParamKind { kValue, kPointer, kBoolPointer };

  // What rgvarg[index] of `params` is for the member called: a parameter declared long* in the
  // type library (a BOOL* among them, as the dispatch table tells), or anything else.
  ParamKind KindOf(DISPID id, WORD flags, const DISPPARAMS& params, UINT index) const {
    if (!(flags & DISPATCH_METHOD)) return ParamKind::kValue;  // the one property takes a long
    size_t position;
    if (index < params.cNamedArgs) {
      if (!params.rgdispidNamedArgs || params.rgdispidNamedArgs[index] < 0)
        return ParamKind::kValue;
      position = size_t(params.rgdispidNamedArgs[index]);
    } else {
      position = size_t(params.cArgs - 1 - index);
    }
    for (const auto& [member, types] : methodParams_) {
      if (member != id) continue;
      if (position >= types.size() || (types[position] & VT_BYREF) == 0) return ParamKind::kValue;
      const DispMember* declared = FindDispatchMember(id);
      const bool boolean = declared && position < declared->paramCount &&
                           declared->params[position].type == DispType::kBoolRef;
      return boolean ? ParamKind::kBoolPointer : ParamKind::kPointer;
    }
    return ParamKind::kValue;
  }

  bool ReturnsResultCode(DISPID id) const {
    for (DISPID known : resultCodeMembers_)
      if (known == id) return true;
    return false;
  }

  std::wstring Name(MEMBERID id) {
    BSTR name = nullptr;
    std::wstring text;
    if (SUCCEEDED(registered_->GetDocumentation(id, &name, nullptr, nullptr, nullptr)) && name)
      text.assign(name, SysStringLen(name));
    SysFreeString(name);
    return text;
  }

  ITypeInfo* registered_;
  ITypeInfo* vtableInfo_ = nullptr;
  std::vector<const void*> vtable_;
  std::vector<DISPID> resultCodeMembers_;  // declared SCODE in the type library
  std::vector<std::pair<DISPID, std::vector<VARTYPE>>> methodParams_;  // as passed, by member
  ControlVtableInstance instance_;
};

}  // namespace

HRESULT LoadControlTypeInfo(REFGUID guid, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ITypeLib* library = nullptr;
  HRESULT hr = LoadModuleTypeLibrary(&library);
  if (FAILED(hr)) return hr;
  hr = library->GetTypeInfoOfGuid(guid, out);
  library->Release();
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

std::unique_ptr<ControlAutomation> MakeControlAutomation(CKavloCtrl& control, HRESULT* hr) {
  ITypeInfo* registered = nullptr;
  *hr = LoadControlTypeInfo(DIID__DKavlo, &registered);
  if (FAILED(*hr)) return nullptr;
  std::unique_ptr<SystemAutomation> automation(new (std::nothrow)
                                                   SystemAutomation(control, registered));
  if (!automation) {
    registered->Release();
    *hr = E_OUTOFMEMORY;
    return nullptr;
  }
  *hr = automation->Build();
  if (FAILED(*hr)) return nullptr;
  return automation;
}

}  // namespace kavlo
