// Declarations of the control, property page and component category interfaces for platforms
// without the system's COM headers. Method order and layout are those of Win32.
#pragma once

#include "kavlo/platform.h"

// Lets a host show property pages for an object and lets a class record its component categories.
// An object lists its page classes through ISpecifyPropertyPages; the host gives each page a site
// and the objects to edit, then activates, shows and applies it, while the page reports changes
// back through its site. The interfaces hold no state, and the identifiers at the end are only
// declared, so using them needs a definition elsewhere in the program. The final include comes
// last so that its header can use the types declared here.
typedef void* HWND;
typedef GUID CATID;
typedef const GUID& REFCATID;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef const RECT* LPCRECT;

struct SIZE {
  LONG cx;
  LONG cy;
};

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  // wParam and lParam are as wide as a pointer, so either can carry an address.
  uintptr_t wParam;
  intptr_t lParam;
  DWORD time;
  POINT pt;
};

// A counted array of GUIDs in task memory; the receiver frees pElems with CoTaskMemFree.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

struct CATEGORYINFO {
  CATID catid;
  LCID lcid;
  // Stored in place: at most 127 characters plus the terminating NUL, with nothing to free.
  OLECHAR szDescription[128];
};

struct PROPPAGEINFO {
  ULONG cb;
  LPOLESTR pszTitle;  // task memory, freed by the caller
  SIZE size;
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
};

struct ISpecifyPropertyPages : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) = 0;

 protected:
  // Protected, so nobody can delete through the interface and lifetime stays with Release;
  // non-virtual, so it adds no entry to the method table, whose layout callers depend on.
  ~ISpecifyPropertyPages() = default;
};

struct IPropertyPageSite : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD dwFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* pLocaleID) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** ppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) = 0;

 protected:
  ~IPropertyPageSite() = default;
};

struct IPropertyPage : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* pPageSite) = 0;
  virtual HRESULT STDMETHODCALLTYPE Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) = 0;
  virtual HRESULT STDMETHODCALLTYPE Deactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* pPageInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetObjects(ULONG cObjects, IUnknown** ppUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE Show(UINT nCmdShow) = 0;
  virtual HRESULT STDMETHODCALLTYPE Move(LPCRECT pRect) = 0;
  // The answer is S_OK for changed and S_FALSE for unchanged; both are success codes, so SUCCEEDED
  // cannot tell them apart.
  virtual HRESULT STDMETHODCALLTYPE IsPageDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Apply() = 0;
  virtual HRESULT STDMETHODCALLTYPE Help(LPCOLESTR pszHelpDir) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) = 0;

 protected:
  ~IPropertyPage() = default;
};

struct ICatRegister : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RegisterCategories(ULONG cCategories,
                                                       CATEGORYINFO rgCategoryInfo[]) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnRegisterCategories(ULONG cCategories, CATID rgcatid[]) = 0;
  // Impl categories are those the class implements; Req categories are those it requires of its
  // container.
  virtual HRESULT STDMETHODCALLTYPE RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories,
                                                                CATID rgcatid[]) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnRegisterClassImplCategories(REFCLSID rclsid,
                                                                  ULONG cCategories,
                                                                  CATID rgcatid[]) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories,
                                                               CATID rgcatid[]) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnRegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories,
                                                                 CATID rgcatid[]) = 0;

 protected:
  ~ICatRegister() = default;
};

extern const IID IID_ISpecifyPropertyPages;
extern const IID IID_IPropertyPage;
extern const IID IID_IPropertyPageSite;
extern const IID IID_ICatRegister;
extern const CLSID CLSID_StdComponentCategoriesMgr;

#include "platform/posix/activex_interfaces.h"
