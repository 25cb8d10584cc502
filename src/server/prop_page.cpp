#include "server/prop_page.h"

#include <cstring>
#include <vector>

#include "component/string_table.h"
#include "platform/no_throw.h"
#include "platform/ole_interfaces.h"
#include "platform/strings.h"
#include "server/com_object.h"
#include "server/page_window.h"
#include "server/resources.h"

namespace kavlo {
namespace {

// A copy of `utf8` in task memory, or null when memory runs out.
LPOLESTR TaskString(const char* utf8) {
  std::u16string text = Utf8ToUtf16(utf8 ? utf8 : "");
  auto* out = static_cast<OLECHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!out) return nullptr;
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  return out;
}

// Dialog units to pixels with the base units of the 8-point dialog font.
constexpr LONG kBaseUnitX = 6;
constexpr LONG kBaseUnitY = 13;

// No exception leaves a method: those that allocate or make the window run under
// CatchAsHresult.
class CKavloPropPage final : public ComObject<IPropertyPage> {
 public:
  ~CKavloPropPage() override {
    ClosePageWindow(window_);
    SetObjects(0, nullptr);
    SetPageSite(nullptr);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFromTable(iid, out, {{&IID_IUnknown, this}, {&IID_IPropertyPage, this}});
  }

  HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
    if (!rect) return E_POINTER;
    if (window_) return E_UNEXPECTED;
    return CatchAsHresult(
        [&] { return OpenPageWindow(parent, *rect, PropertyPageDialog(), &window_); });
  }

  HRESULT STDMETHODCALLTYPE Deactivate() override {
    ClosePageWindow(window_);
    window_ = nullptr;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
    if (!info) return E_POINTER;
    const DialogTemplate& dialog = PropertyPageDialog();
    LPOLESTR title = CatchAsValue<LPOLESTR>(
        nullptr, [] { return TaskString(LoadModuleString(kStrPropPageCaption)); });
    if (!title) return E_OUTOFMEMORY;
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = title;
    info->size.cx = dialog.width * kBaseUnitX / 4;
    info->size.cy = dialog.height * kBaseUnitY / 8;
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
  }

  // The page holds one reference on each object; running out of memory leaves it holding none.
  HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
    if (count && !objects) return E_POINTER;
    for (IUnknown* o : objects_) o->Release();
    objects_.clear();
    return CatchAsHresult([&] {
      objects_.reserve(count);
      for (ULONG i = 0; i < count; ++i) {
        if (!objects[i]) continue;
        objects_.push_back(objects[i]);  // cannot fail after reserve
        objects[i]->AddRef();
      }
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE Show(UINT showCommand) override {
    return window_ ? ShowPageWindow(window_, showCommand) : E_UNEXPECTED;
  }
  HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override {
    if (!rect) return E_POINTER;
    return window_ ? MovePageWindow(window_, *rect) : E_UNEXPECTED;
  }

  // The page has no input controls, so it never has changes to apply.
  HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
  // The data exchange moves nothing between the page and the control.
  HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

 private:
  IPropertyPageSite* site_ = nullptr;
  std::vector<IUnknown*> objects_;
  PageWindow* window_ = nullptr;
};

}  // namespace

HRESULT CreatePropPageInstance(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* page = new (std::nothrow) CKavloPropPage();
  if (!page) return E_OUTOFMEMORY;
  return HandOut(page, iid, out);
}

}  // namespace kavlo
