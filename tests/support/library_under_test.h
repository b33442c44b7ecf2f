#pragma once
// Loads a built shared library the way the engine or the game does, for export-level tests.
// Pass the path with a compile definition, e.g. CORVANE_LIBRARY_PATH="$<TARGET_FILE:Corvane>".
#include <string>

#include "platform/os/dynamic_library.h"

namespace testsupport {

class LibraryUnderTest {
 public:
  explicit LibraryUnderTest(const std::string& path);
  bool loaded() const { return lib_.IsOpen(); }
  const std::string& error() const { return lib_.Error(); }
  const std::string& path() const { return path_; }
  // The exported function of that name, or null.
  template <typename F>
  F Get(const char* name) const {
    return lib_.Function<F>(name);
  }
  // The export whose demangled name is `name` (see FindExportByDemangledName), or null.
  void* FindDemangled(const std::string& name) const;
  template <typename F>
  F GetDemangled(const std::string& name) const {
    return reinterpret_cast<F>(FindDemangled(name));
  }

 private:
  std::string path_;
  os::DynamicLibrary lib_;
};

// A fresh directory under /tmp, removed with its contents when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }  // with a trailing '/'
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Copies a file into dir under its own file name; returns the new path ("" on failure).
std::string CopyFileInto(const TempDir& dir, const std::string& path);

}  // namespace testsupport
