#pragma once
// Loading shared libraries at run time, and finding the directory of a loaded module.
#include <string>

namespace os {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

  bool Open(const std::string& path);
  // Opens the library only when the process has it loaded already; loads nothing.
  bool OpenIfLoaded(const std::string& path);
  void Close();
  // Forgets the handle without closing it: the library stays loaded until the process ends.
  void Abandon() { handle_ = nullptr; }
  bool IsOpen() const { return handle_ != nullptr; }
  void* Symbol(const char* name) const;
  template <typename F>
  F Function(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }
  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// Platform file name of a library: "Name" -> "libName.so".
std::string SharedLibraryFileName(const std::string& name);

// Directory (with a trailing '/') of the module that contains the given address.
std::string ModuleDirectoryOf(const void* addressInModule);

// Full path of the running executable ("" when the OS does not say).
std::string ExecutablePath();

}  // namespace os
