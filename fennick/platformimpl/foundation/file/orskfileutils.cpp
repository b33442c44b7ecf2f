#include "fennick/platformimpl/foundation/file/orskfileutils.h"

#include <cstdio>

#include "fennick/common/orsksingleton.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "platform/os/dynamic_library.h"

namespace Nimbra::ORSK {

namespace {

struct TestModuleDirectory {
  std::string path;
};
std::string& TestModuleDir() { return ORSKSingleton<TestModuleDirectory>::GetInstance()->path; }

// Any address inside this module names it.
void ModuleAnchor() {}

bool ReadWhole(const std::string& path, std::string& out) {
  FILE* in = std::fopen(path.c_str(), "r");
  if (!in) return false;
  char piece[1024];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, in)) > 0) out.append(piece, n);
  // A read that fails part way (or a path that names a directory) is a failed read, not a
  // shorter file.
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) out.clear();
  return !failed;
}

}  // namespace

void SetModuleDirForTesting(const std::string& directory) {
  std::string dir = directory;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  TestModuleDir() = dir;
}

ORSKFileUtils* ORSKFileUtils::GetInstance() { return ORSKSingleton<ORSKFileUtils>::GetInstance(); }

std::string ORSKFileUtils::GetModuleDir() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (moduleDir_.empty()) {
    moduleDir_ = TestModuleDir().empty() ? os::ModuleDirectoryOf(reinterpret_cast<const void*>(&ModuleAnchor))
                                         : TestModuleDir();
  }
  return moduleDir_;
}

std::string ORSKFileUtils::ReadFile(const std::string& name) {
  std::string path = GetModuleDir() + name;
  ORSK_LOGI("Read file:%s", path.c_str());
  std::string content;
  if (!ReadWhole(path, content)) {
    ORSK_LOGE("Read file error! file path:%s", path.c_str());
    return {};
  }
  ORSK_LOGI("Read file success! file path:%s", path.c_str());
  return content;
}

bool ORSKFileUtils::WriteFile(const std::string& name, const std::string& data) {
  std::string path = GetModuleDir() + name;
  ORSK_LOGI("Write file:%s", path.c_str());
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) {
    ORSK_LOGE("Write file error! file path:%s", path.c_str());
    return false;
  }
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), out) == data.size();
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    ORSK_LOGE("Write file error! file path:%s", path.c_str());
    return false;
  }
  ORSK_LOGI("Write file success!");
  return true;
}

std::string ORSKFileUtils::ReadConfigFile(const std::string& name) {
  std::string path = GetModuleDir() + name;
  ORSK_LOGI("Read config file:%s", path.c_str());
  std::string content;
  if (!ReadWhole(path, content)) {
    ORSK_LOGE("Read config file error! file path:%s", path.c_str());
    return {};
  }
  ORSK_LOGI("Read config file success! file path:%s", path.c_str());
  return content;
}

std::string ORSKFileUtils::ReadFileQuietly(const std::string& name) {
  std::string content;
  ReadWhole(GetModuleDir() + name, content);
  return content;
}

std::string ORSKStorage::Get(const std::string&, const std::string& defValue) { return defValue; }

void ORSKStorage::Set(const std::string&, const std::string&) {}

}  // namespace Nimbra::ORSK
