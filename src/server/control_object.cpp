#include "server/control_object.h"

#include <memory>

#include "kavlo/com_server.h"
#include "platform/ole_interfaces.h"
#include "server/com_object.h"
#include "server/control_dispatch.h"
#include "server/identifiers.h"

namespace kavlo {
namespace {

constexpr CLSID kPropertyPages[] = {CLSID_KavloPropPage};

class ControlObject final : public ComObject<IDispatch, ISpecifyPropertyPages, IKavloControl> {
 public:
  explicit ControlObject(std::unique_ptr<CKavloCtrl> control) : control_(std::move(control)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    IDispatch* dispatch = this;
    // _DKavlo is a dispinterface, so its IID names the same IDispatch.
    return QueryInterfaceFromTable(
        iid, out,
        {{&IID_IUnknown, dispatch},
         {&IID_IDispatch, dispatch},
         {&DIID__DKavlo, dispatch},
         {&IID_ISpecifyPropertyPages, static_cast<ISpecifyPropertyPages*>(this)},
         {&IID_IKavloControl, static_cast<IKavloControl*>(this)}});
  }

  // No ITypeInfo is offered: callers find members with GetIDsOfNames.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    return GetControlIdsOfNames(riid, names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, UINT* argErr) override {
    return InvokeControlMember(*control_, id, riid, flags, params, result, argErr);
  }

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

 private:
  std::unique_ptr<CKavloCtrl> control_;
};

}  // namespace

std::span<const CLSID> ControlPropertyPages() {
  return kPropertyPages;
}

HRESULT CreateKavloControlObject(std::unique_ptr<CKavloCtrl> control, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!control) return E_POINTER;
  auto* object = new (std::nothrow) ControlObject(std::move(control));
  if (!object) return E_OUTOFMEMORY;
  return HandOut(object, iid, out);
}

HRESULT CreateControlInstance(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::unique_ptr<CKavloCtrl> control(new (std::nothrow) CKavloCtrl());
  if (!control) return E_OUTOFMEMORY;
  return CreateKavloControlObject(std::move(control), iid, out);
}

}  // namespace kavlo
