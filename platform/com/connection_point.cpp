/*
 * Keeps a list of sinks, each under a cookie and with one reference owned by the list. Advise adds
 * an entry, Unadvise removes one, and Sinks copies the list for firing events. The mutex guards
 * the list and the cookie counter, and sinks are queried and released outside it, so their code
 * may call back into the point.
 */
#include "platform/com/connection_point.h"

namespace com {

// The container is stored without AddRef: the point is embedded in it, and a counted reference
// would keep the container alive for good.
ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, const IID& iid)
    : container_(container), iid_(iid) {}

ConnectionPoint::~ConnectionPoint() {
  std::vector<std::pair<DWORD, IUnknown*>> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The list is taken over under the lock and released after it, as Release may run a sink's
    // destructor.
    left.swap(sinks_);
  }
  for (auto& entry : left) entry.second->Release();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IConnectionPoint)) return E_NOINTERFACE;
  AddRef();
  *object = static_cast<IConnectionPoint*>(this);
  return S_OK;
}

ULONG ConnectionPoint::AddRef() { return container_->AddRef(); }
ULONG ConnectionPoint::Release() { return container_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  container_->AddRef();
  *container = container_;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  void* asInterface = nullptr;
  // The reference that QueryInterface adds is the one the list keeps, so there is no further
  // AddRef.
  if (FAILED(sink->QueryInterface(iid_, &asInterface)) || !asInterface) return CONNECT_E_CANNOTCONNECT;
  std::lock_guard<std::mutex> lock(mutex_);
  *cookie = nextCookie_++;
  sinks_.emplace_back(*cookie, static_cast<IUnknown*>(asInterface));
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  IUnknown* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->first == cookie) {
        sink = it->second;
        sinks_.erase(it);
        break;
      }
    }
  }
  if (!sink) return CONNECT_E_NOCONNECTION;
  sink->Release();  // outside the lock: the sink's destructor may call back
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (connections) *connections = nullptr;
  return E_NOTIMPL;
}

std::vector<IUnknown*> ConnectionPoint::Sinks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<IUnknown*> out;
  out.reserve(sinks_.size());
  for (const auto& entry : sinks_) {
    // Taken while the lock is held: otherwise an Unadvise on another thread could drop the last
    // reference before the caller uses the pointer.
    entry.second->AddRef();
    out.push_back(entry.second);
  }
  return out;
}

size_t ConnectionPoint::SinkCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sinks_.size();
}

}  // namespace com
