#pragma once
// Counted COM objects in the manner of ATL: a multithreaded object root with a critical
// section, an interface map, the module's lock count and CComObject<Base>, which supplies
// IUnknown for a class that derives from the root and from its interfaces.
//
// CComObject<Base>::CreateInstance starts the count at 0, initialises the root's critical
// section (a failure is returned and the object deleted), runs Base::FinalConstruct, and
// returns E_OUTOFMEMORY when the object cannot be allocated. Every live object holds one module
// lock; the last Release holds one more while it deletes the object, so the module cannot be
// taken as unused half-way through a destructor.
#include <atomic>
#include <climits>
#include <mutex>
#include <new>
#include <span>

#include "platform/com/allocation.h"
#include "platform/com/unknown.h"

namespace ATL {

// The module's lock count (one per module: each shared library carries its own).
void ModuleLock();
void ModuleUnlock();
long ModuleLockCount();

// One row of an interface map: the interface id and how to reach that base of the object.
struct ComMapEntry {
  const IID* iid;
  void* (*cast)(void* object);
};

template <class Object, class Interface>
constexpr ComMapEntry ComMapEntryFor(const IID& iid) {
  return {&iid, [](void* object) -> void* {
            return static_cast<Interface*>(static_cast<Object*>(object));
          }};
}

// QueryInterface over an interface map: IUnknown gives the first row's interface. A null object
// gives E_INVALIDARG, a null out-pointer E_POINTER, an id outside the map E_NOINTERFACE with
// *out cleared. The interface handed out is AddRef'd.
HRESULT InternalQueryInterface(void* object, std::span<const ComMapEntry> map, REFIID riid, void** out);

// A critical section that has to be initialised before use, and whose initialisation can fail.
class CComCriticalSection {
 public:
  CComCriticalSection() = default;
  ~CComCriticalSection() { Term(); }
  CComCriticalSection(const CComCriticalSection&) = delete;
  CComCriticalSection& operator=(const CComCriticalSection&) = delete;
  HRESULT Init();
  void Term();
  void Lock() { mutex_->lock(); }
  void Unlock() { mutex_->unlock(); }
  bool Initialised() const { return mutex_ != nullptr; }

 private:
  std::recursive_mutex* mutex_ = nullptr;
};

// The object root of classes used from several threads: the interlocked count and the lock.
class CComMultiThreadObjectRoot {
 public:
  HRESULT InitialConstruct() { return critsec_.Init(); }
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  ULONG InternalAddRef() { return static_cast<ULONG>(ref_.fetch_add(1, std::memory_order_relaxed) + 1); }
  // acq_rel: the thread that drops the last reference sees every other thread's writes.
  ULONG InternalRelease() { return static_cast<ULONG>(ref_.fetch_sub(1, std::memory_order_acq_rel) - 1); }
  void Lock() { critsec_.Lock(); }
  void Unlock() { critsec_.Unlock(); }
  long RefCount() const { return ref_.load(std::memory_order_relaxed); }

 protected:
  std::atomic<long> ref_{0};
  CComCriticalSection critsec_;
};

// Base derives from CComMultiThreadObjectRoot and its interfaces and gives its interface map as
// `static std::span<const ATL::ComMapEntry> ComMap()`.
template <class Base>
class CComObject final : public Base {
 public:
  static HRESULT CreateInstance(CComObject<Base>** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (com::AllocationShouldFail()) return E_OUTOFMEMORY;
    auto* object = new (std::nothrow) CComObject<Base>();
    if (!object) return E_OUTOFMEMORY;
    // Held at 1 while constructing, so a FinalConstruct that hands out and takes back a
    // reference cannot delete the object; back to 0 before returning.
    object->InternalAddRef();
    HRESULT hr = object->InitialConstruct();
    if (SUCCEEDED(hr)) hr = object->FinalConstruct();
    object->InternalRelease();
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    *out = object;
    return hr;
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return InternalQueryInterface(static_cast<Base*>(this), Base::ComMap(), riid, object);
  }
  ULONG AddRef() override { return this->InternalAddRef(); }
  ULONG Release() override {
    const ULONG left = this->InternalRelease();
    if (left == 0) {
      ModuleLock();
      delete this;
      ModuleUnlock();
    }
    return left;
  }

 private:
  CComObject() { ModuleLock(); }
  ~CComObject() {
    // A count that stays far from zero, so stray AddRef/Release pairs in FinalRelease or the
    // destructors cannot delete the object twice.
    this->ref_.store(-(LONG_MAX / 2), std::memory_order_relaxed);
    this->FinalRelease();
    ModuleUnlock();
  }
};

}  // namespace ATL
