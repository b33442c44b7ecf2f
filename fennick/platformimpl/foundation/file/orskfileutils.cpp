#include "fennick/platformimpl/foundation/file/orskfileutils.h"

#include <cstdio>

#include "fennick/common/orsksingleton.h"
#include "fennick/foundation/tools/orsklogger.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/file.h"
#include "platform/os/replacing_file.h"

namespace Nimbra::ORSK {

namespace {

struct TestModuleDirectory {
  std::string path;
};
std::string& TestModuleDir() { return ORSKSingleton<TestModuleDirectory>::GetInstance()->path; }

// Any address inside this module names it.
void ModuleAnchor() {}

// Regular files of at most kMaxFileBytes only, opened without blocking: a FIFO would hold the
// caller until a writer came, and a link to /dev/zero would be read until memory ran out. A
// read that fails part way (or a path that names a directory) is a failed read, not a shorter
// file.
bool ReadWhole(const std::string& path, std::string& out) {
  return os::ReadRegularFile(path, ORSKFileUtils::kMaxFileBytes, out) == os::ReadFileResult::Read;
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
  os::ReplacingFile out;
  const bool ok = out.Open(path.c_str()) && out.Write(data.data(), data.size()) && out.Commit();
  if (!ok) {
    out.Abandon();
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
