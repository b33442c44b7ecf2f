/*
 * Loads shared libraries behind Windows-style calls and keeps one entry for each path.
 * CoLoadLibrary opens a library or raises the count of its entry, and CoFreeLibrary lowers the
 * count and drops the entry at zero. GetModuleHandleW can add an entry with a count of zero for a
 * library the process already has. One mutex guards the map and the two directory names, while the
 * last error is kept per thread.
 */
#include "platform/com/library_loader.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/com/bstr.h"
#include "platform/os/dynamic_library.h"

struct LoadedModule {
  std::string path;
  os::DynamicLibrary library;
  u32 loads = 0;  // CoLoadLibrary calls not yet matched by CoFreeLibrary
};

namespace {

// Written only by Fail, so a later successful call leaves the earlier error in place.
thread_local u32 tLastError = 0;
thread_local std::string tLastLoadError;

struct Modules {
  // Libraries still loaded when this module goes stay loaded: closing them from a static
  // destructor while the process exits would unmap code the exit sequence is about to run.
  ~Modules() {
    for (auto& entry : byPath) entry.second->library.Abandon();
  }
  std::mutex mutex;
  // Keyed by the path text as given, so two spellings of one file are two entries. The handle
  // given out is the raw LoadedModule pointer; holding it by unique_ptr keeps that address fixed
  // while the map changes.
  std::map<std::string, std::unique_ptr<LoadedModule>> byPath;
  std::string systemDirectory = "/usr/lib";
  std::string windowsDirectory = "/usr/local/lib";
};

Modules& TheModules() {
  static Modules modules;
  return modules;
}

// Turns conversion errors into false, so no HResultError leaves the loading calls. The null test
// must come first, because the view measures the text by reading it.
bool NarrowPath(LPCOLESTR fileName, std::string& out) {
  if (!fileName) return false;
  try {
    out = com::WideToAnsi(std::u16string_view(fileName));
    return true;
  } catch (const com::HResultError&) {
    return false;
  }
}

void Fail(u32 code, std::string message) {
  tLastError = code;
  tLastLoadError = std::move(message);
}

// Returns the length without the terminator on success, or the size needed with it when the buffer
// is null or too small, writing nothing then. For "/usr/lib", 8 characters, a size of 8 returns 9
// and a size of 9 returns 8. A failed conversion returns 0.
u32 CopyOut(const std::string& text, OLECHAR* buffer, u32 size) {
  std::u16string wide;
  try {
    wide = com::AnsiToWide(text);
  } catch (const com::HResultError&) {
    return 0;
  }
  if (!buffer || wide.size() + 1 > size) return static_cast<u32>(wide.size() + 1);
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = 0;
  return static_cast<u32>(wide.size());
}

}  // namespace

HMODULE CoLoadLibrary(LPCOLESTR fileName, BOOL /*autoFree*/) {
  std::string path;
  if (!NarrowPath(fileName, path) || path.empty()) {
    Fail(ERROR_MOD_NOT_FOUND, "no file name");
    return nullptr;
  }
  Modules& m = TheModules();
  std::lock_guard<std::mutex> lock(m.mutex);
  auto it = m.byPath.find(path);
  if (it == m.byPath.end()) {
    auto module = std::make_unique<LoadedModule>();
    module->path = path;
    // The entry joins the map only after the library has opened, so a failed load leaves nothing
    // behind and a later call tries again.
    if (!module->library.Open(path)) {
      Fail(ERROR_MOD_NOT_FOUND, module->library.Error());
      return nullptr;
    }
    it = m.byPath.emplace(path, std::move(module)).first;
  }
  // Also counts the first load of an entry that GetModuleHandleW made, taking it from 0 to 1.
  ++it->second->loads;
  return it->second.get();
}

void CoFreeLibrary(HMODULE module) {
  if (!module) return;
  Modules& m = TheModules();
  std::lock_guard<std::mutex> lock(m.mutex);
  auto it = m.byPath.find(module->path);
  // A count of zero means the entry came from GetModuleHandleW alone; there is no load to undo,
  // and the decrement would wrap round.
  if (it == m.byPath.end() || it->second.get() != module || module->loads == 0) return;
  // Erasing destroys the LoadedModule, so every copy of this handle becomes invalid, those from
  // GetModuleHandleW included.
  if (--module->loads == 0) m.byPath.erase(it);
}

HMODULE GetModuleHandleW(LPCOLESTR fileName) {
  std::string path;
  if (!NarrowPath(fileName, path) || path.empty()) {
    Fail(ERROR_MOD_NOT_FOUND, "no file name");
    return nullptr;
  }
  Modules& m = TheModules();
  std::lock_guard<std::mutex> lock(m.mutex);
  auto it = m.byPath.find(path);
  if (it != m.byPath.end()) return it->second.get();
  // Loaded by another module of the process: keep a handle to it (it counts no CoLoadLibrary).
  auto module = std::make_unique<LoadedModule>();
  module->path = path;
  if (!module->library.OpenIfLoaded(path)) {
    Fail(ERROR_MOD_NOT_FOUND, "not loaded");
    return nullptr;
  }
  return m.byPath.emplace(path, std::move(module)).first->second.get();
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name) return nullptr;
  return module->library.Symbol(name);
}

u32 GetLastError() { return tLastError; }

u32 GetSystemDirectoryW(OLECHAR* buffer, u32 size) {
  Modules& m = TheModules();
  // Held until the copy is done, since SetSearchDirectories may replace the string from another
  // thread.
  std::lock_guard<std::mutex> lock(m.mutex);
  return CopyOut(m.systemDirectory, buffer, size);
}

u32 GetWindowsDirectoryW(OLECHAR* buffer, u32 size) {
  Modules& m = TheModules();
  std::lock_guard<std::mutex> lock(m.mutex);
  return CopyOut(m.windowsDirectory, buffer, size);
}

u32 GetModuleFileNameW(HMODULE module, OLECHAR* buffer, u32 size) {
  // A null module stands for the running executable, as in the Windows call.
  if (!module) return CopyOut(os::ExecutablePath(), buffer, size);
  return CopyOut(module->path, buffer, size);
}

namespace com {

void SetSearchDirectories(const std::string& systemDirectory, const std::string& windowsDirectory) {
  Modules& m = TheModules();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.systemDirectory = systemDirectory;
  m.windowsDirectory = windowsDirectory;
}

std::string LastLoadError() { return tLastLoadError; }

}  // namespace com
