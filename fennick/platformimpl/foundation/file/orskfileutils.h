#pragma once
// The library's files live beside its module: configuration, message tables, the log, the stored
// login result and the CA bundle. This is the directory and the three file helpers.
#include <cstddef>
#include <mutex>
#include <string>

namespace Nimbra::ORSK {

class ORSKFileUtils {
 public:
  static ORSKFileUtils* GetInstance();

  // The module's directory with its trailing separator, computed once.
  std::string GetModuleDir();

  // The files the library reads are small texts: only a regular file of at most this many bytes
  // is read (a FIFO, a device or a larger file reads as a failed read, the empty text).
  static constexpr size_t kMaxFileBytes = size_t(1) << 20;

  std::string ReadFile(const std::string& name);
  // Writes "<path>.tmp", flushes it to disk and renames it over the file, so the old file stays
  // whole until the new one is complete. True only when every step succeeded.
  bool WriteFile(const std::string& name, const std::string& data);
  std::string ReadConfigFile(const std::string& name);

  // Reads module directory + name without logging (the logger's own start-up read).
  std::string ReadFileQuietly(const std::string& name);

 private:
  std::mutex mutex_;
  std::string moduleDir_;
};

// The platform's key-value storage: keeps nothing here, so every get answers its default.
class ORSKStorage {
 public:
  static std::string Get(const std::string& key, const std::string& defValue);
  static void Set(const std::string& key, const std::string& value);
};

// Internal tests only (not exported): the module directory to use instead of the module's own.
// Must be called before anything of the library is first used.
void SetModuleDirForTesting(const std::string& directory);

}  // namespace Nimbra::ORSK
