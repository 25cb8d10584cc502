/*
 * Keeps the sinks connected to one outgoing interface and enumerates that single connection point.
 * Advise stores a referenced pointer under a cookie, Unadvise finds it by that cookie and releases
 * it, and the destructor releases what is left. The point counts references through its container,
 * while an enumerator has its own count and holds a reference to the point. The sink list and the
 * next cookie are changed without a lock, so calls must not overlap.
 */
#include "server/connection_point.h"

#include <new>

#include "server/com_object.h"

namespace kavlo {

SingleConnectionPoint::~SingleConnectionPoint() {
  for (auto& sink : sinks_) sink.second->Release();
}

HRESULT SingleConnectionPoint::QueryInterface(REFIID iid, void** out) {
  return QueryInterfaceFromTable(iid, out, {{&IID_IUnknown, this}, {&IID_IConnectionPoint, this}});
}

HRESULT SingleConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT SingleConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  container_.AddRef();
  *out = &container_;
  return S_OK;
}

HRESULT SingleConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  // Cleared before the checks, so a failed call leaves 0, which Unadvise never matches.
  if (cookie) *cookie = 0;
  if (!sink || !cookie) return E_POINTER;
  IUnknown* held = nullptr;
  if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&held))) || !held) {
    // A failed query may have left something in held, so it is reset before the IDispatch attempt.
    // Success with a null pointer also counts as a refusal.
    held = nullptr;
    if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&held))) || !held)
      return CONNECT_E_CANNOTCONNECT;
  }
  try {
    // Until the entry is stored, nothing else owns held, so the handler must release it. The
    // cookie advances only after success.
    sinks_.emplace_back(nextCookie_, held);
  } catch (const std::bad_alloc&) {
    held->Release();
    return E_OUTOFMEMORY;
  }
  *cookie = nextCookie_++;
  if (nextCookie_ == 0) nextCookie_ = 1;  // 0 is never a cookie
  return S_OK;
}

HRESULT SingleConnectionPoint::Unadvise(DWORD cookie) {
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->first != cookie) continue;
    IUnknown* sink = it->second;
    // The entry goes before the sink is released, so a call back into this object finds the list
    // already updated. The pointer was copied out first because erase invalidates the iterator.
    sinks_.erase(it);
    sink->Release();  // last: the sink may release the control in turn
    return S_OK;
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT SingleConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

namespace {

class ConnectionPointEnumerator final : public ComObject<IEnumConnectionPoints> {
 public:
  ConnectionPointEnumerator(IConnectionPoint* point, ULONG position)
      : point_(point), position_(position) {
    // Through the point this also keeps its container alive while the enumerator exists.
    point_->AddRef();
  }
  ~ConnectionPointEnumerator() override { point_->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFromTable(iid, out,
                                   {{&IID_IUnknown, this}, {&IID_IEnumConnectionPoints, this}});
  }

  // From the start, Next(3) gives one point, sets *fetched to 1 and returns S_FALSE; Next(1)
  // returns S_OK the first time, then S_FALSE with nothing.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (count && !points) return E_POINTER;
    if (count > 1 && !fetched) return E_POINTER;  // the rule for asking more than one
    ULONG given = 0;
    if (count > 0 && position_ == 0) {
      point_->AddRef();
      points[0] = point_;
      given = 1;
      position_ = 1;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // Comparing with what is left avoids overflow for a huge count. From the start, Skip(1)
    // returns S_OK and Skip(2) S_FALSE; both end after the point.
    ULONG left = 1 - position_;
    position_ = count >= left ? 1 : position_ + count;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The copy resumes at the same position, and its constructor takes its own reference to the
    // point.
    auto* copy = new (std::nothrow) ConnectionPointEnumerator(point_, position_);
    if (!copy) return E_OUTOFMEMORY;
    *out = copy;
    return S_OK;
  }

 private:
  IConnectionPoint* point_;
  ULONG position_;  // 0 before the one point, 1 after it
};

}  // namespace

HRESULT CreateConnectionPointEnumerator(IConnectionPoint* point, IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!point) return E_POINTER;
  auto* enumerator = new (std::nothrow) ConnectionPointEnumerator(point, 0);
  if (!enumerator) return E_OUTOFMEMORY;
  *out = enumerator;
  return S_OK;
}

}  // namespace kavlo
