#pragma once
// A function-local object that is built on first use in static storage and never destroyed.
// For tables that other objects' destructors still reach while a library shuts down: unlike a
// heap object that is never deleted, it leaves no block behind when the library is unloaded,
// as long as the table itself holds nothing by then.
#include <new>
#include <utility>

namespace base {

template <typename T>
class NeverDestroyed {
 public:
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace base
