#include "server/control_object.h"

#include <memory>

#include "kavlo/com_server.h"
#include "platform/no_throw.h"
#include "platform/ole_interfaces.h"
#include "server/com_object.h"
#include "server/connection_point.h"
#include "server/control_automation.h"
#include "server/control_persistence.h"
#include "server/identifiers.h"

namespace kavlo {
namespace {

constexpr CLSID kPropertyPages[] = {CLSID_KavloPropPage};

// The size a container gets before it sets one: 32 by 32 pixels at 96 dots per inch, in
// hundredths of a millimetre. The control draws nothing at run time.
constexpr LONG kDefaultExtent = 847;

// The control as a container sees it: automation, class information, property pages,
// persistence of its version, one (silent) event connection point, and the site and control
// interfaces far enough to be placed in a container.
//
// No exception leaves a method: those that call code that allocates, or the host's own objects,
// run under CatchAsHresult; the others only read and write the object's own fields.
class ControlObject final
    : public ComObject<IDispatch, ISpecifyPropertyPages, IKavloControl, IProvideClassInfo2,
                       IPersistStreamInit, IPersistPropertyBag, IConnectionPointContainer,
                       IOleObject, IOleControl> {
 public:
  ControlObject(std::unique_ptr<CKavloCtrl> control, std::unique_ptr<ControlAutomation> automation)
      : control_(std::move(control)), automation_(std::move(automation)) {}
  ~ControlObject() override {
    if (site_) site_->Release();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    IDispatch* dispatch = this;
    // _DKavlo is a dispinterface, so its IID names the same IDispatch.
    return QueryInterfaceFromTable(
        iid, out,
        {{&IID_IUnknown, dispatch},
         {&IID_IDispatch, dispatch},
         {&DIID__DKavlo, dispatch},
         {&IID_ISpecifyPropertyPages, static_cast<ISpecifyPropertyPages*>(this)},
         {&IID_IKavloControl, static_cast<IKavloControl*>(this)},
         {&IID_IProvideClassInfo, static_cast<IProvideClassInfo2*>(this)},
         {&IID_IProvideClassInfo2, static_cast<IProvideClassInfo2*>(this)},
         {&IID_IPersist, static_cast<IPersistStreamInit*>(this)},
         {&IID_IPersistStreamInit, static_cast<IPersistStreamInit*>(this)},
         {&IID_IPersistPropertyBag, static_cast<IPersistPropertyBag*>(this)},
         {&IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(this)},
         {&IID_IOleObject, static_cast<IOleObject*>(this)},
         {&IID_IOleControl, static_cast<IOleControl*>(this)}});
  }

  // --- IDispatch ---
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    *info = automation_->DispatchTypeInfo();
    (*info)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override {
    return CatchAsHresult(
        [&] { return automation_->GetIDsOfNames(riid, names, count, lcid, ids); });
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                   UINT* argErr) override {
    return CatchAsHresult([&] {
      return automation_->Invoke(id, riid, lcid, flags, params, result, excepInfo, argErr);
    });
  }

  // --- ISpecifyPropertyPages ---
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override {
    if (!pages) return E_POINTER;
    std::span<const CLSID> list = ControlPropertyPages();
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(list.size() * sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    for (size_t i = 0; i < list.size(); ++i) pages->pElems[i] = list[i];
    pages->cElems = ULONG(list.size());
    return S_OK;
  }

  CKavloCtrl* STDMETHODCALLTYPE Control() override { return control_.get(); }

  // --- IProvideClassInfo2 ---
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override {
    return CatchAsHresult([&] { return LoadControlTypeInfo(CLSID_Kavlo, info); });
  }
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override {
    if (!guid) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
      *guid = IID_NULL;
      return E_INVALIDARG;
    }
    *guid = DIID__DKavloEvents;
    return S_OK;
  }

  // --- IPersistStreamInit, IPersistPropertyBag: the version only ---
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_Kavlo;
    return S_OK;
  }
  // Nothing the control persists ever changes.
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(LPSTREAM stream) override {
    return CatchAsHresult([&] { return LoadVersion(stream); });
  }
  HRESULT STDMETHODCALLTYPE Save(LPSTREAM stream, BOOL) override {
    return CatchAsHresult([&] { return SaveVersion(stream); });
  }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    size->QuadPart = sizeof(DWORD);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InitNew() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override {
    return CatchAsHresult([&] { return LoadVersion(bag, log); });
  }
  HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL, BOOL) override {
    return CatchAsHresult([&] { return SaveVersion(bag); });
  }

  // --- IConnectionPointContainer ---
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override {
    return CatchAsHresult([&] { return CreateConnectionPointEnumerator(&events_, out); });
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != DIID__DKavloEvents) return CONNECT_E_NOCONNECTION;
    events_.AddRef();
    *out = &events_;
    return S_OK;
  }

  // --- IOleObject ---
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override {
    if (!site) return E_POINTER;
    *site = site_;
    if (site_) site_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  // The container closes the object; like the dispatch member Close, this leaves the link up
  // (destroying the control closes it).
  HRESULT STDMETHODCALLTYPE Close(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject** data) override {
    if (data) *data = nullptr;
    return E_NOTIMPL;
  }
  // Invisible at run time: the standard activation verbs succeed with nothing to show.
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite*, LONG, HWND,
                                   LPCRECT) override {
    switch (verb) {
      case OLEIVERB_PRIMARY:
      case OLEIVERB_SHOW:
      case OLEIVERB_OPEN:
      case OLEIVERB_HIDE:
      case OLEIVERB_UIACTIVATE:
      case OLEIVERB_INPLACEACTIVATE:
        return S_OK;
      default:
        return verb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
    }
  }
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) override {
    if (verbs) *verbs = nullptr;
    return OLEOBJ_E_NOVERBS;
  }
  HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override { return GetClassID(clsid); }
  // The type names are in the registry.
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR* name) override {
    if (name) *name = nullptr;
    return OLE_S_USEREG;
  }
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override {
    if (!size) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return E_FAIL;
    extent_ = *size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override {
    if (!size) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return E_FAIL;
    *size = extent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD* connection) override {
    if (connection) *connection = 0;
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advise) override {
    if (advise) *advise = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
  }
  // The status registered under MiscStatus: 0x20591 for the content, nothing for other aspects.
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) override {
    if (!status) return E_POINTER;
    *status = aspect == DVASPECT_CONTENT ? kControlMiscStatus : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // --- IOleControl: no mnemonics, no ambient properties used, events never fired ---
  HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) override {
    if (!info) return E_POINTER;
    info->cb = sizeof(CONTROLINFO);
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnMnemonic(MSG*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) override {
    if (freeze)
      ++frozen_;
    else if (frozen_ > 0)
      --frozen_;
    return S_OK;
  }

 private:
  std::unique_ptr<CKavloCtrl> control_;
  std::unique_ptr<ControlAutomation> automation_;
  SingleConnectionPoint events_{*this, DIID__DKavloEvents};
  IOleClientSite* site_ = nullptr;
  SIZEL extent_{kDefaultExtent, kDefaultExtent};
  unsigned frozen_ = 0;  // FreezeEvents nesting; nothing is ever fired
};

}  // namespace

std::span<const CLSID> ControlPropertyPages() {
  return kPropertyPages;
}

HRESULT CreateKavloControlObject(std::unique_ptr<CKavloCtrl> control, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!control) return E_POINTER;
  const HRESULT hr = CatchAsHresult([&] {
    HRESULT made = S_OK;
    std::unique_ptr<ControlAutomation> automation = MakeControlAutomation(*control, &made);
    if (!automation) return made;
    auto* object = new (std::nothrow) ControlObject(std::move(control), std::move(automation));
    if (!object) return E_OUTOFMEMORY;
    return HandOut(object, iid, out);
  });
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

HRESULT CreateControlInstance(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The constructor builds the control's texts, so it may throw even where operator new does
  // not (the memory is given back then); the class factory's CreateInstance, the one caller,
  // turns that into E_OUTOFMEMORY.
  std::unique_ptr<CKavloCtrl> control(new (std::nothrow) CKavloCtrl());
  if (!control) return E_OUTOFMEMORY;
  return CreateKavloControlObject(std::move(control), iid, out);
}

}  // namespace kavlo
