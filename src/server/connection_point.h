// A control's one outgoing interface: its connection point and the enumerator of connection
// points a container asks for. The control fires nothing; the point only keeps the sinks.
#pragma once

#include <utility>
#include <vector>

#include "platform/ole_interfaces.h"

namespace kavlo {

// Lives inside its container and shares the container's reference count, so a reference to the
// point keeps the container (and thus the point) alive.
class SingleConnectionPoint final : public IConnectionPoint {
 public:
  SingleConnectionPoint(IConnectionPointContainer& container, const IID& iid)
      : container_(container), iid_(iid) {}
  // Releases every sink still connected.
  ~SingleConnectionPoint();
  SingleConnectionPoint(const SingleConnectionPoint&) = delete;
  SingleConnectionPoint& operator=(const SingleConnectionPoint&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return container_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return container_.Release(); }

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override;
  // Keeps the sink (asked for the connection interface, or IDispatch since the interface is a
  // dispinterface) with one reference and hands out a new non-zero cookie.
  // CONNECT_E_CANNOTCONNECT when the sink answers neither; E_POINTER for null arguments.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  // Releases the sink of `cookie`; CONNECT_E_NOCONNECTION for a cookie not handed out or already
  // given back.
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  // Not offered: E_NOTIMPL, as connection points may answer.
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override;

  // How many sinks are connected now.
  size_t SinkCount() const { return sinks_.size(); }

 private:
  IConnectionPointContainer& container_;
  const IID iid_;
  std::vector<std::pair<DWORD, IUnknown*>> sinks_;
  DWORD nextCookie_ = 1;
};

// An enumerator over the one connection point `point`, handed out with one reference in *out.
// E_POINTER for null `out`, E_OUTOFMEMORY.
HRESULT CreateConnectionPointEnumerator(IConnectionPoint* point, IEnumConnectionPoints** out);

}  // namespace kavlo
