#pragma once
// Every login-library test runs in a process of its own with a module directory of its own:
// the fixture makes a temporary directory, writes the files a test asks for and points the
// library at it before anything of the library is used.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fennick/foundation/tools/orsklogger.h"
#include "fennick/platformimpl/foundation/file/orskfileutils.h"
#include "tests/support/library_under_test.h"
#include "tools/assetkit/login/log_descrambler.h"
#include "tools/assetkit/login/login_files.h"

namespace fennicktest {

using Settings = std::vector<std::pair<std::string, std::string>>;

class FennickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    Nimbra::ORSK::SetModuleDirForTesting(dir_.path());
  }

  const std::string& dir() const { return dir_.path(); }
  const testsupport::TempDir& tempDir() const { return dir_; }
  void WriteConfig(const Settings& settings) { ASSERT_TRUE(assetkit::login::WriteConfigIni(dir(), settings)); }
  void WriteFile(const std::string& name, const std::string& text) {
    ASSERT_TRUE(assetkit::login::WriteModuleFile(dir(), name, text));
  }
  std::string LogPath() const { return dir() + "orskrecord.log"; }

  // The log read back with the scramble settings the library uses.
  std::vector<std::string> LogLines() const {
    const Nimbra::ORSK::ScrambleSettings& s = Nimbra::ORSK::ORSKLogger::GetInstance()->scramble();
    assetkit::login::Scramble scramble;
    scramble.stride = s.stride;
    scramble.key = s.key;
    return assetkit::login::ReadLog(LogPath(), scramble);
  }
  std::vector<assetkit::login::LogLine> ParsedLog() const {
    std::vector<assetkit::login::LogLine> parsed;
    for (const std::string& text : LogLines()) {
      assetkit::login::LogLine line;
      if (assetkit::login::ParseLogLine(text, line)) parsed.push_back(line);
    }
    return parsed;
  }
  // Number of log messages that contain text.
  size_t CountMessages(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : ParsedLog()) n += line.message.find(text) != std::string::npos;
    return n;
  }
  bool LogContains(const std::string& text) const { return CountMessages(text) > 0; }
  // True when any byte sequence of the log, descrambled, contains text.
  bool RawLogContains(const std::string& text) const {
    for (const std::string& line : LogLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  testsupport::TempDir dir_;
};

}  // namespace fennicktest
