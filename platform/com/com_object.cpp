/*
 * Keeps the module's lock count, answers interface queries from a map of ids and casts, and
 * creates and destroys the mutex behind a critical section.
 */
#include "platform/com/com_object.h"

namespace ATL {
namespace {

std::atomic<long>& LockCount() {
  static std::atomic<long> count{0};
  return count;
}

}  // namespace

void ModuleLock() { LockCount().fetch_add(1, std::memory_order_relaxed); }
void ModuleUnlock() { LockCount().fetch_sub(1, std::memory_order_relaxed); }
long ModuleLockCount() { return LockCount().load(std::memory_order_relaxed); }

HRESULT InternalQueryInterface(void* object, std::span<const ComMapEntry> map, REFIID riid, void** out) {
  if (!object) return E_INVALIDARG;
  if (!out) return E_POINTER;
  *out = nullptr;
  if (map.empty()) return E_NOINTERFACE;
  const ComMapEntry* hit = nullptr;
  if (IsEqualGUID(riid, IID_IUnknown)) {
    // IUnknown is always answered from the same row, so an object gives one identity pointer,
    // which COM clients compare.
    hit = &map.front();
  } else {
    for (const ComMapEntry& entry : map) {
      if (IsEqualGUID(*entry.iid, riid)) {
        hit = &entry;
        break;
      }
    }
  }
  if (!hit) return E_NOINTERFACE;
  auto* unknown = static_cast<IUnknown*>(hit->cast(object));
  unknown->AddRef();
  *out = unknown;
  return S_OK;
}

HRESULT CComCriticalSection::Init() {
  // A repeated Init keeps the existing mutex, which another thread may hold, and uses up no
  // injected failure.
  if (mutex_) return S_OK;
  if (com::AllocationShouldFail()) return E_OUTOFMEMORY;
  mutex_ = new (std::nothrow) std::recursive_mutex();
  return mutex_ ? S_OK : E_OUTOFMEMORY;
}

void CComCriticalSection::Term() {
  delete mutex_;
  mutex_ = nullptr;
}

}  // namespace ATL
