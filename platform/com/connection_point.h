#pragma once
// A connection point for one outgoing interface, embedded in the object that is its container:
// its AddRef and Release go to the container. Advise keeps the sink's interface (asked of the
// sink with QueryInterface) with a reference until Unadvise or the point's destruction.
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/unknown.h"

namespace com {

class ConnectionPoint : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer* container, const IID& iid);
  virtual ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  // E_POINTER for a null sink or cookie; CONNECT_E_CANNOTCONNECT when the sink lacks the
  // interface. Cookies start at 1 and are never reused.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  // CONNECT_E_NOCONNECTION for a cookie that is not advised.
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** connections) override;

  // The advised sinks (as the outgoing interface), each with a reference the caller releases:
  // events are fired on this copy, outside the point's lock.
  std::vector<IUnknown*> Sinks() const;
  size_t SinkCount() const;
  const IID& Interface() const { return iid_; }

 private:
  IConnectionPointContainer* container_;
  IID iid_;
  mutable std::mutex mutex_;
  std::vector<std::pair<DWORD, IUnknown*>> sinks_;
  DWORD nextCookie_ = 1;
};

}  // namespace com
