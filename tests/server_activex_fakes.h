// Container-side objects for the ActiveX tests: a memory stream, a property bag, a client site
// and an event sink, each counting its references so that tests can see what the control holds.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/ole_interfaces.h"

namespace kavlo {

// Reference counting without deletion: the test owns the object on its stack.
template <class Interface>
class CountedFake : public Interface {
 public:
  // The count starts at 1 for the test, so 2 means that the control holds this object once and 1
  // that it has let go.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Reaching zero destroys nothing, because the object belongs to the test's stack. The count is
  // unsigned, so one release too many at 0 wraps to a huge value instead of going negative.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;  // the test's own

 protected:
  // Shared QueryInterface body for fakes with one interface of their own. The out pointer is
  // cleared before the IID is compared, so a refusal leaves null, and a reference is added only on
  // success, for the asker to release.
  HRESULT Answer(REFIID iid, void** out, const IID& own) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != own) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
};

// A stream over a byte vector; reads stop at the end, writes grow it.
class MemoryStream final : public CountedFake<IStream> {
 public:
  std::vector<BYTE> bytes;
  size_t position = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer(iid, out, IID_IStream);
  }
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* read) override {
    // The remainder is computed only while position lies inside the vector, because Seek and
    // SetSize can leave it past the end and the unsigned subtraction would wrap. With 3 bytes
    // stored, position 0 and cb 4, n is 3.
    size_t n = position < bytes.size() ? std::min<size_t>(cb, bytes.size() - position) : 0;
    if (n) std::memcpy(pv, bytes.data() + position, n);
    position += n;
    if (read) *read = ULONG(n);
    // A short read still delivers its n bytes but answers S_FALSE, which is a success code, so a
    // loader that tests only for failure would miss the cut.
    return n == cb ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* written) override {
    // Only a write that runs past the end resizes, so overwriting in the middle keeps the bytes
    // behind it. If position is already past the end, resize fills the gap with zeros.
    if (position + cb > bytes.size()) bytes.resize(position + cb);
    if (cb) std::memcpy(bytes.data() + position, pv, cb);
    position += cb;
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
    // The base is signed so that a move to before the start can be refused before it turns into a
    // size_t. With 4 bytes stored, a move of -1 from the end gives position 3.
    int64_t base = origin == STREAM_SEEK_SET   ? 0
                   : origin == STREAM_SEEK_CUR ? int64_t(position)
                                               : int64_t(bytes.size());
    if (base + move.QuadPart < 0) return E_INVALIDARG;
    position = size_t(base + move.QuadPart);
    if (now) now->QuadPart = position;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    // The position is left alone. After shrinking it may lie past the end, where Read delivers
    // nothing and Write grows the vector again.
    bytes.resize(size_t(size.QuadPart));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
};

// A property bag holding integers and texts by name, as a container keeps them.
class MemoryBag final : public CountedFake<IPropertyBag> {
 public:
  std::map<std::u16string, VARIANT> values;  // the bag owns BSTRs in here
  ~MemoryBag() {
    // This frees the strings the map owns. Texts given out by Read are separate copies and belong
    // to whoever read them.
    for (auto& v : values) VariantClear(&v.second);
  }

  void PutLong(const std::u16string& name, LONG value) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = value;
    Put(name, v);
  }
  void PutText(const std::u16string& name, const std::u16string& text) {
    VARIANT v;
    v.vt = VT_BSTR;
    // The new string passes to the map through Put, so it must not be freed here.
    v.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), UINT(text.size()));
    Put(name, v);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer(iid, out, IID_IPropertyBag);
  }
  // Gives back what it holds in the type it holds it (as bags that store text do).
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* var, IErrorLog*) override {
    auto it = values.find(reinterpret_cast<const char16_t*>(name));
    // A missing name fails and leaves var as the caller set it.
    if (it == values.end()) return E_INVALIDARG;
    *var = it->second;
    // The assignment above copied only the pointer to the map's string. Without a fresh copy, the
    // reader and the bag would both free the same BSTR.
    if (var->vt == VT_BSTR) var->bstrVal = SysAllocString(it->second.bstrVal);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* var) override {
    if (var->vt != VT_I4 && var->vt != VT_BSTR) return E_INVALIDARG;
    VARIANT copy = *var;
    // The caller keeps its own string, and the bag stores a copy that it can free by itself.
    if (copy.vt == VT_BSTR) copy.bstrVal = SysAllocString(var->bstrVal);
    Put(reinterpret_cast<const char16_t*>(name), copy);
    return S_OK;
  }

 private:
  // Takes ownership of v. A value already stored under the name is cleared first, since
  // overwriting the slot alone would leak its BSTR.
  void Put(const std::u16string& name, VARIANT v) {
    auto it = values.find(name);
    if (it != values.end()) VariantClear(&it->second);
    values[name] = v;
  }
};

// A site with no container and no moniker to offer: those requests set null and fail. What the
// tests read from it is its reference count.
class FakeClientSite final : public CountedFake<IOleClientSite> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer(iid, out, IID_IOleClientSite);
  }
  HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** m) override {
    *m = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** c) override {
    *c = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
};

// An event sink that answers IDispatch (and the events' IID when `answersEvents`), or, with
// `answersNothing`, no interface at all.
class FakeEventSink final : public CountedFake<IDispatch> {
 public:
  explicit FakeEventSink(const IID& events, bool answersEvents = true, bool answersNothing = false)
      : events_(events), answersEvents_(answersEvents), answersNothing_(answersNothing) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    // IUnknown is answered even with answersNothing, while IDispatch and the events' IID are
    // refused.
    if (answersNothing_ && iid != IID_IUnknown) return E_NOINTERFACE;
    if (iid == events_ && !answersEvents_) return E_NOINTERFACE;
    // The events' IID gets the same IDispatch pointer, because a dispinterface is called through
    // IDispatch::Invoke and has no further methods of its own.
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != events_) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    // Calls are counted and their arguments ignored, so a count of 0 shows that no event was
    // fired.
    ++invoked;
    return S_OK;
  }
  int invoked = 0;

 private:
  IID events_;
  bool answersEvents_;
  bool answersNothing_;
};

}  // namespace kavlo
