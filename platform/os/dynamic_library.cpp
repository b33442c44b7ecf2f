/*
 * Wraps dlopen handles so that an object owns at most one, and finds where a module or the running
 * program lies on disk. Both open calls first close what the object held; a failed one leaves it
 * without a handle and with a message in error_, and symbol lookups then give null.
 */
#include "platform/os/dynamic_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <utility>

namespace os {

DynamicLibrary::~DynamicLibrary() { Close(); }

// Emptying other's handle keeps its destructor from closing the library that this object now owns.
DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool DynamicLibrary::Open(const std::string& path) {
  Close();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* e = dlerror();
    error_ = e ? e : "unknown error";
    return false;
  }
  error_.clear();
  return true;
}

bool DynamicLibrary::OpenIfLoaded(const std::string& path) {
  Close();
  // A successful RTLD_NOLOAD open still adds a reference to the library, so the dlclose in Close
  // balances it.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!handle_) {
    error_ = "not loaded";
    return false;
  }
  error_.clear();
  return true;
}

void DynamicLibrary::Close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

std::string SharedLibraryFileName(const std::string& name) { return "lib" + name + ".so"; }

std::string ModuleDirectoryOf(const void* addressInModule) {
  Dl_info info{};
  if (!dladdr(addressInModule, &info) || !info.dli_fname) return "./";
  std::string path = info.dli_fname;
  auto slash = path.find_last_of('/');
  // The slash is kept: "/opt/x/libA.so" gives "/opt/x/".
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string ExecutablePath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminating zero, so the length must come from n.
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace os
