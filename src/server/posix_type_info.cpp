// Type information on POSIX, built from the dispatch table: coclass Kavlo, dispinterface
// _DKavlo (its members, names and help strings) and the empty _DKavloEvents. It answers what
// containers ask of a control's class and dispatch information; the rest is E_NOTIMPL.

#include <cstring>
#include <new>

#include "component/dispatch_table.h"
#include "platform/no_throw.h"
#include "platform/strings.h"
#include "server/com_object.h"
#include "server/control_automation.h"
#include "server/control_dispatch.h"
#include "server/identifiers.h"

namespace kavlo {
namespace {

// Builds ITypeInfo objects in memory, one kind for the class and one for each of its two
// interfaces, and answers from the dispatch table and the module's constants. LoadControlTypeInfo
// turns a GUID into a kind and makes the object. From the coclass, a caller reaches an interface
// with GetRefTypeOfImplType and then GetRefTypeInfo, which goes back to LoadControlTypeInfo.
// Descriptors are separate allocations that go back through the matching Release method, while
// returned strings belong to the caller.
enum class TypeKind { kCoclass, kDispatch, kEvents };

// The only referenced types: the coclass's two interfaces, by their implemented-type index.
constexpr HREFTYPE kDispatchRef = 0;
constexpr HREFTYPE kEventsRef = 1;

// Function index and dispid differ by this offset: index 0 is dispid 2, and the last index, 44, is
// dispid 46. GetFuncDesc relies on each id in that range being in the table.
constexpr DISPID kFirstMethod = 2;  // after the property OwnerID
constexpr WORD kMethodCount = 45;

// A FUNCDESC with room for the parameters' ELEMDESCs, allocated and freed as one.
struct FuncBlock {
  // Must stay the first member: callers hold its address, and ReleaseFuncDesc turns that address
  // back into the block.
  FUNCDESC func;
  ELEMDESC params[kMaxDispParams];
};

// One static object serves all pointer descriptors, so deleting a descriptor never has to free
// what lptdesc points at.
TYPEDESC kLongDesc = {{nullptr}, VT_I4};  // what a long* points at

const char* TypeName(TypeKind kind) {
  switch (kind) {
    case TypeKind::kCoclass:
      return "Kavlo";
    case TypeKind::kDispatch:
      return "_DKavlo";
    case TypeKind::kEvents:
      return "_DKavloEvents";
  }
  return "";
}

const char* TypeHelp(TypeKind kind) {
  switch (kind) {
    case TypeKind::kCoclass:
      return kControlHelpString;
    case TypeKind::kDispatch:
      return kDispatchHelpString;
    case TypeKind::kEvents:
      return kEventsHelpString;
  }
  return "";
}

// Only the by-value / pointer distinction shows: BOOL is a long in the type library.
void Describe(DispType type, TYPEDESC* desc) {
  // The caller passes a zeroed descriptor, so a type without a case here would keep vt 0, which is
  // VT_EMPTY.
  switch (type) {
    case DispType::kLongRef:
    case DispType::kBoolRef:
      desc->vt = VT_PTR;
      desc->lptdesc = &kLongDesc;
      return;
    case DispType::kScode:
      desc->vt = VT_ERROR;
      return;
    case DispType::kBstr:
      desc->vt = VT_BSTR;
      return;
    case DispType::kLong:
    case DispType::kBool:
      desc->vt = VT_I4;
      return;
  }
}

// A new BSTR of `text`, or null when memory runs out.
BSTR NewText(const char* text) {
  // The conversion may throw; turning that into null keeps the exception from crossing a COM
  // method.
  return CatchAsValue<BSTR>(nullptr, [&] { return Utf8ToBstr(text); });
}

// Sets *out to a new BSTR of `text` when out is given; false when memory runs out.
bool GiveText(BSTR* out, const char* text) {
  // An output the caller did not ask for counts as success, which lets GetDocumentation chain its
  // calls with &&.
  if (!out) return true;
  *out = NewText(text);
  return *out != nullptr;
}

// As a ComObject it counts among the module's live objects, so a type info still held makes
// DllCanUnloadNow answer S_FALSE.
class TableTypeInfo final : public ComObject<ITypeInfo> {
 public:
  explicit TableTypeInfo(TypeKind kind) : kind_(kind) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFromTable(iid, out, {{&IID_IUnknown, this}, {&IID_ITypeInfo, this}});
  }

  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The braces zero the structure, so counts a kind does not set read 0, such as cFuncs and
    // cVars of the events interface.
    auto* attr = new (std::nothrow) TYPEATTR{};
    if (!attr) return E_OUTOFMEMORY;
    attr->lcid = kTypeLibLcid;
    // Zero could be taken for a real member id, so "no constructor" has to be set explicitly.
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->cbSizeInstance = sizeof(void*);
    attr->cbAlignment = alignof(void*);
    attr->wMajorVerNum = kTypeLibMajor;
    attr->wMinorVerNum = kTypeLibMinor;
    switch (kind_) {
      case TypeKind::kCoclass:
        attr->guid = CLSID_Kavlo;
        attr->typekind = TKIND_COCLASS;
        // Must agree with the index limit in GetRefTypeOfImplType and GetImplTypeFlags, which
        // accept 0 and 1.
        attr->cImplTypes = 2;
        attr->wTypeFlags = TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL;
        break;
      case TypeKind::kDispatch:
        attr->guid = DIID__DKavlo;
        attr->typekind = TKIND_DISPATCH;
        attr->cFuncs = kMethodCount;
        attr->cVars = 1;
        // With 8-byte pointers this is 56.
        attr->cbSizeVft = WORD(7 * sizeof(void*));  // IDispatch's seven methods
        attr->wTypeFlags = TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE;
        break;
      case TypeKind::kEvents:
        attr->guid = DIID__DKavloEvents;
        attr->typekind = TKIND_DISPATCH;
        attr->cbSizeVft = WORD(7 * sizeof(void*));
        attr->wTypeFlags = TYPEFLAG_FDISPATCHABLE;
        break;
    }
    *out = attr;
    return S_OK;
  }
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }

  // One block: the FUNCDESC followed by its parameters' ELEMDESCs.
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The index is unsigned, so the upper bound is enough: 44 passes and 45 is refused.
    if (kind_ != TypeKind::kDispatch || index >= kMethodCount) return TYPE_E_ELEMENTNOTFOUND;
    const DispMember& m = *FindDispatchMember(DISPID(index) + kFirstMethod);
    auto* block = new (std::nothrow) FuncBlock{};
    if (!block) return E_OUTOFMEMORY;
    FUNCDESC& f = block->func;
    f.memid = m.id;
    f.lprgelemdescParam = m.paramCount ? block->params : nullptr;
    f.funckind = FUNC_DISPATCH;
    f.invkind = INVOKE_FUNC;
    f.callconv = CC_STDCALL;
    f.cParams = SHORT(m.paramCount);
    Describe(m.result, &f.elemdescFunc.tdesc);
    for (size_t i = 0; i < m.paramCount; ++i) Describe(m.params[i].type, &block->params[i].tdesc);
    static_assert(offsetof(FuncBlock, func) == 0);
    *out = &block->func;
    return S_OK;
  }
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) override {
    // Takes only pointers from GetFuncDesc. As func is at offset 0, the cast gives back the
    // allocated block, and one delete frees the parameters too.
    delete reinterpret_cast<FuncBlock*>(desc);
  }

  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (kind_ != TypeKind::kDispatch || index != 0) return TYPE_E_ELEMENTNOTFOUND;
    auto* var = new (std::nothrow) VARDESC{};
    if (!var) return E_OUTOFMEMORY;
    // Relies on the property being the first entry of kDispatchMembers; reordering the table would
    // describe another member here.
    var->memid = kDispatchMembers[0].id;  // OwnerID
    var->varkind = VAR_DISPATCH;
    var->elemdescVar.tdesc.vt = VT_I4;
    *out = var;
    return S_OK;
  }
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* var) override { delete var; }

  // Gives the member's own name first, then its parameters' names in order. A small max cuts the
  // list short and still returns S_OK: for two parameters and max 2, the caller gets the member's
  // name and the first parameter's, with *count 2.
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT max, UINT* count) override {
    if (!names || !count) return E_POINTER;
    *count = 0;
    const DispMember* m = kind_ == TypeKind::kDispatch ? FindDispatchMember(memid) : nullptr;
    if (!m) return TYPE_E_ELEMENTNOTFOUND;
    for (size_t i = 0; i <= m->paramCount && *count < max; ++i) {
      names[*count] = NewText(i == 0 ? m->name : m->params[i - 1].name);
      if (!names[*count]) {
        // The caller sees a count of 0 and frees nothing, so the names already made must be freed
        // here.
        for (UINT n = 0; n < *count; ++n) SysFreeString(names[n]);
        *count = 0;
        return E_OUTOFMEMORY;
      }
      ++*count;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* out) override {
    if (!out) return E_POINTER;
    if (kind_ != TypeKind::kCoclass || index > 1) return TYPE_E_ELEMENTNOTFOUND;
    *out = index == 0 ? kDispatchRef : kEventsRef;
    return S_OK;
  }
  // Each interface is the default for its direction: index 0 is the one the control implements,
  // and index 1, marked as a source, is the one it calls on its host.
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) override {
    if (!flags) return E_POINTER;
    if (kind_ != TypeKind::kCoclass || index > 1) return TYPE_E_ELEMENTNOTFOUND;
    *flags = index == 0 ? IMPLTYPEFLAG_FDEFAULT : IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (kind_ != TypeKind::kCoclass || ref > kEventsRef) return TYPE_E_ELEMENTNOTFOUND;
    // Makes a new object on each call, which the caller must release.
    return LoadControlTypeInfo(ref == kDispatchRef ? DIID__DKavlo : DIID__DKavloEvents, out);
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (kind_ != TypeKind::kDispatch) {
      // Marks each id as unknown, so a caller that reads the array despite the error finds no
      // stale values; a null array is skipped.
      for (UINT i = 0; ids && i < count; ++i) ids[i] = MEMBERID_NIL;
      return DISP_E_UNKNOWNNAME;
    }
    return GetControlIdsOfNames(IID_NULL, names, count, ids);
  }

  // Members of a dispinterface are called through the instance's own IDispatch.
  HRESULT STDMETHODCALLTYPE Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
    if (kind_ != TypeKind::kDispatch) return DISP_E_MEMBERNOTFOUND;
    if (!instance) return E_INVALIDARG;
    // The cast from void* adjusts nothing, so instance must be exactly an IDispatch pointer, not
    // another interface of the same object. This method receives no locale, so the type library's
    // is passed.
    return static_cast<IDispatch*>(instance)->Invoke(memid, IID_NULL, kTypeLibLcid, flags, params,
                                                     result, excepInfo, argErr);
  }

  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc,
                                             DWORD* helpContext, BSTR* helpFile) override {
    const char* ownName = nullptr;
    const char* ownDoc = nullptr;
    // MEMBERID_NIL asks about the type itself, and this works for all three kinds.
    if (memid == MEMBERID_NIL) {
      ownName = TypeName(kind_);
      ownDoc = TypeHelp(kind_);
    } else if (kind_ == TypeKind::kDispatch && FindDispatchMember(memid)) {
      // ownDoc stays null for a member, so the call succeeds with *doc null.
      ownName = FindDispatchMember(memid)->name;
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    // All outputs are cleared before the first allocation, so the cleanup below can free each one
    // whichever text failed; SysFreeString accepts null.
    if (name) *name = nullptr;
    if (doc) *doc = nullptr;
    if (helpFile) *helpFile = nullptr;
    if (helpContext) *helpContext = 0;
    bool ok = GiveText(name, ownName) && (!ownDoc || GiveText(doc, ownDoc)) &&
              GiveText(helpFile, kTypeLibHelpFile);
    if (ok) return S_OK;
    for (BSTR* text : {name, doc, helpFile}) {
      if (!text) continue;
      SysFreeString(*text);
      *text = nullptr;
    }
    return E_OUTOFMEMORY;
  }

  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** out) override { return NotOffered(out); }
  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override {
    return TYPE_E_ELEMENTNOTFOUND;  // no type here describes a module
  }
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, void** out) override {
    return NotOffered(out);
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** out) override {
    return NotOffered(out);
  }
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* out) override { return NotOffered(out); }
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** out, UINT* index) override {
    if (index) *index = 0;
    return NotOffered(out);
  }

 private:
  // Clears the output before refusing, so a caller that ignores the result does not use an
  // uninitialised pointer.
  template <class T>
  static HRESULT NotOffered(T** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  const TypeKind kind_;
};

}  // namespace

// Accepts the GUIDs of the class and its two interfaces; for any other, *out stays null. On
// success the caller owns a reference and must release it.
HRESULT LoadControlTypeInfo(REFGUID guid, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  TypeKind kind;
  if (guid == CLSID_Kavlo)
    kind = TypeKind::kCoclass;
  else if (guid == DIID__DKavlo)
    kind = TypeKind::kDispatch;
  else if (guid == DIID__DKavloEvents)
    kind = TypeKind::kEvents;
  else
    return TYPE_E_ELEMENTNOTFOUND;
  auto* info = new (std::nothrow) TableTypeInfo(kind);
  if (!info) return E_OUTOFMEMORY;
  *out = info;
  return S_OK;
}

}  // namespace kavlo
