#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fennick/foundation/tools/orsklogger.h"
#include "platform/os/file.h"
#include "tests/fennick/fennick_fixture.h"

namespace {

using namespace Nimbra::ORSK;
using fennicktest::FennickTest;

os::LocalTime FixedClock() {
  os::LocalTime t;
  t.year = 2026;
  t.month = 3;
  t.day = 4;
  t.hour = 5;
  t.minute = 6;
  t.second = 7;
  t.millisecond = 8;
  return t;
}

class FennickLog : public FennickTest {};

TEST_F(FennickLog, LineLayoutWithAFixedClock) {
  ORSKLogger* logger = ORSKLogger::GetInstance();
  logger->SetTimeSourceForTesting(&FixedClock);
  logger->Log(ORSK_LOG_W, "a.cpp", "Nimbra::ORSK::X::Y", 42, "value %d", 5);
  logger->Log(5, "b.cpp", "F", 1, "no letter");
  logger->Log(ORSK_LOG_E, "c.cpp", "G", 2, "%s", "");
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ORSK [W.W][2026-03-04 05:06:07.008][a.cpp,Nimbra::ORSK::X::Y,42]value 5");
  EXPECT_EQ(lines[1], "ORSK [W.][2026-03-04 05:06:07.008][b.cpp,F,1]no letter");
  EXPECT_EQ(lines[2], "ORSK [W.E][2026-03-04 05:06:07.008][c.cpp,G,2]");
}

TEST_F(FennickLog, MacroCarriesBaseNameAndQualifiedFunction) {
  ORSK_LOGI("from the macro %s", "x");
  auto parsed = ParsedLog();
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].level, "I");
  EXPECT_EQ(parsed[0].file, "log_test.cpp");
  EXPECT_EQ(parsed[0].function, "{anonymous}::FennickLog_MacroCarriesBaseNameAndQualifiedFunction_Test::TestBody");
  EXPECT_EQ(parsed[0].message, "from the macro x");
}

TEST(FennickLogNames, QualifiedFunctionNamesTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"static std::string Nimbra::ORSK::ORSKUtils::GetRetMsg(int)", "Nimbra::ORSK::ORSKUtils::GetRetMsg"},
      {"void Nimbra::ORSK::ORSKHTTPManager::GetHTTPClient()", "Nimbra::ORSK::ORSKHTTPManager::GetHTTPClient"},
      {"Nimbra::ORSK::ORSKLogger::ORSKLogger()", "Nimbra::ORSK::ORSKLogger::ORSKLogger"},
      {"typename Nimbra::ORSK::ConfigValue<T>::type Nimbra::ORSK::ORSKConfigManager::Get(const std::string&, "
       "typename Nimbra::ORSK::ConfigValue<T>::arg) [with T = bool]",
       "Nimbra::ORSK::ORSKConfigManager::Get"},
      {"static T* Nimbra::ORSK::ORSKSingleton<T>::GetInstance() [with T = A]", "Nimbra::ORSK::ORSKSingleton<T>::GetInstance"},
      {"bool Nimbra::ORSK::X::operator()(int)", "Nimbra::ORSK::X::operator()"},
      {"plain", "plain"},
  };
  for (const auto& [pretty, expected] : cases) {
    char out[160];
    QualifiedFunctionName(pretty, out, sizeof out);
    EXPECT_STREQ(out, expected) << pretty;
  }
  EXPECT_STREQ(SourceBaseName("/a/b/c.cpp"), "c.cpp");
  EXPECT_STREQ(SourceBaseName("C:\\x\\y.cpp"), "y.cpp");
}

TEST_F(FennickLog, ScrambledOnDiskAndRestoredByTheDescrambler) {
  ORSKLogger::GetInstance()->Log(ORSK_LOG_D, "f.cpp", "F", 1, "plain text marker");
  std::string raw;
  FILE* in = std::fopen(LogPath().c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char buffer[512];
  size_t n = std::fread(buffer, 1, sizeof buffer, in);
  std::fclose(in);
  raw.assign(buffer, n);
  EXPECT_EQ(raw.find("ORSK [W."), std::string::npos);
  EXPECT_EQ(raw.back(), '\n');
  EXPECT_TRUE(LogContains("plain text marker"));
}

class FennickLogSettings : public FennickTest {
 protected:
  void SetUp() override {
    FennickTest::SetUp();
    // Stride 1 and key 'x': a message byte 'x' becomes a zero byte on disk.
    WriteConfig({{"ORSK_LOG_SCRAMBLE_STRIDE", "1"}, {"ORSK_LOG_SCRAMBLE_KEY", "120"}});
  }
};

TEST_F(FennickLogSettings, SettingsAreReadOnceAndZeroBytesDoNotCutTheLine) {
  ORSKLogger* logger = ORSKLogger::GetInstance();
  EXPECT_EQ(logger->scramble().stride, 1u);
  EXPECT_EQ(logger->scramble().key, 120);
  logger->Log(ORSK_LOG_I, "f.cpp", "F", 1, "xx after the zero bytes");
  EXPECT_TRUE(LogContains("xx after the zero bytes"));
  // Reading the settings logged nothing of its own.
  EXPECT_EQ(LogLines().size(), 1u);
  // A later change of the file does not change this process's settings.
  WriteConfig({{"ORSK_LOG_SCRAMBLE_STRIDE", "5"}});
  logger->Log(ORSK_LOG_I, "f.cpp", "F", 2, "second");
  EXPECT_EQ(logger->scramble().stride, 1u);
  EXPECT_TRUE(LogContains("second"));
}

TEST(FennickScramble, TheKeyIsReadWithItsBasePrefixAndZeroIsRefused) {
  struct Case {
    const char* text;  // the key's value in the INI text; null: no key line
    u8 key;
    bool refused;
  };
  const Case cases[] = {
      {"167", 167, false},  {"0xA7", 0xA7, false}, {"0x78", 120, false}, {"0247", 167, false},
      {" 0x7f ", 0x7F, false}, {"255", 255, false}, {"0", kDefaultScrambleKey, true},
      {"0x0", kDefaultScrambleKey, true}, {"00", kDefaultScrambleKey, true}, {"256", kDefaultScrambleKey, false},
      {"-1", kDefaultScrambleKey, false}, {"0xZZ", kDefaultScrambleKey, false}, {"12abc", kDefaultScrambleKey, false},
      {"", kDefaultScrambleKey, false}, {nullptr, kDefaultScrambleKey, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no key)");
    std::string ini = "ORSK_LOG_SCRAMBLE_STRIDE=2\n";
    if (c.text) ini += std::string("ORSK_LOG_SCRAMBLE_KEY=") + c.text + "\n";
    bool refused = !c.refused;
    const ScrambleSettings s = ParseScrambleSettings(ini, refused);
    EXPECT_EQ(s.key, c.key);
    EXPECT_EQ(s.stride, 2u);
    EXPECT_EQ(refused, c.refused);
  }
}

class FennickLogZeroKey : public FennickTest {
 protected:
  void SetUp() override {
    FennickTest::SetUp();
    WriteConfig({{"ORSK_LOG_SCRAMBLE_KEY", "0x00"}});
  }
};

TEST_F(FennickLogZeroKey, AZeroKeyKeepsTheDefaultWithOneLine) {
  ORSKLogger* logger = ORSKLogger::GetInstance();
  EXPECT_EQ(logger->scramble().key, kDefaultScrambleKey);
  logger->Log(ORSK_LOG_I, "f.cpp", "F", 1, "plain text marker");
  EXPECT_EQ(CountMessages("ORSK_LOG_SCRAMBLE_KEY 0"), 1u);
  EXPECT_TRUE(LogContains("plain text marker"));
  EXPECT_EQ(LogLines().size(), 2u);
  // The file on disk is scrambled: the marker is not there in the clear.
  std::string raw;
  if (FILE* in = std::fopen(LogPath().c_str(), "rb")) {
    char buffer[1024];
    raw.assign(buffer, std::fread(buffer, 1, sizeof buffer, in));
    std::fclose(in);
  }
  EXPECT_EQ(raw.find("plain text marker"), std::string::npos);
}

TEST(FennickScramble, RoundTripAndShortLinesTable) {
  const ScrambleSettings settings[] = {{1, 0xA7}, {3, 0xA7}, {7, 0x01}, {1000, 0xFF}};
  const std::string texts[] = {"", "a", "ab", "abc", "0123456789abcdefghijklmnop", std::string(5000, 'q')};
  for (const auto& s : settings) {
    for (const std::string& text : texts) {
      std::string line = text;
      ScrambleLine(line.data(), line.size(), s);
      if (text.size() <= 2) {
        EXPECT_EQ(line, text);
      } else {
        EXPECT_NE(line, text);
        EXPECT_EQ(line.substr(line.size() - 2), text.substr(text.size() - 2));  // the last two stay
      }
      assetkit::login::Scramble back;
      back.stride = s.stride;
      back.key = s.key;
      EXPECT_EQ(assetkit::login::DescrambleLine(line, back), text);
    }
  }
}

struct SizeCase {
  long long size;
  bool kept;
};

class FennickLogSize : public FennickTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FennickLogSize, StartUpKeepsUpTo2MiB) {
  const SizeCase c = GetParam();
  WriteFile("orskrecord.log", std::string(static_cast<size_t>(c.size), 'z'));
  ORSKLogger* logger = ORSKLogger::GetInstance();
  (void)logger;
  i64 size = os::FileSize(LogPath());
  if (c.kept) {
    EXPECT_EQ(size, c.size);
  } else {
    EXPECT_EQ(size, -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FennickLogSize,
                         ::testing::Values(SizeCase{0x200000 - 1, true}, SizeCase{0x200000, true},
                                           SizeCase{0x200000 + 1, false}));

TEST_F(FennickLog, AppendsAndLongMessagesAreCut) {
  ORSKLogger* logger = ORSKLogger::GetInstance();
  logger->Log(ORSK_LOG_D, "f.cpp", "F", 1, "first");
  logger->Log(ORSK_LOG_D, "f.cpp", "F", 2, "%s", std::string(50000, 'm').c_str());
  logger->Log(ORSK_LOG_D, "f.cpp", "F", 3, "third");
  auto parsed = ParsedLog();
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0].message, "first");
  EXPECT_EQ(parsed[1].message, std::string(40959, 'm'));
  EXPECT_EQ(parsed[2].message, "third");
}

// A log file removed by someone else between two lines is started again with the next line, and
// each line is in the file as soon as the call returns.
TEST_F(FennickLog, RemovedFileIsStartedAgain) {
  ORSKLogger* logger = ORSKLogger::GetInstance();
  logger->Log(ORSK_LOG_D, "f.cpp", "F", 1, "before");
  ASSERT_EQ(ParsedLog().size(), 1u);
  ASSERT_TRUE(os::RemoveFile(LogPath()));
  logger->Log(ORSK_LOG_D, "f.cpp", "F", 2, "after removal");
  auto parsed = ParsedLog();
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].message, "after removal");

  logger->Log(ORSK_LOG_D, "f.cpp", "F", 3, "third");
  parsed = ParsedLog();
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[1].message, "third");
}

TEST_F(FennickLog, EightThreadsNeverInterleaveLines) {
  ORSKLogger* logger = ORSKLogger::GetInstance();
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([logger, t] {
      std::string payload(100 + t * 37, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) logger->Log(ORSK_LOG_I, "t.cpp", "T", t, "%d:%d:%s", t, i, payload.c_str());
    });
  }
  for (auto& th : threads) th.join();
  auto parsed = ParsedLog();
  ASSERT_EQ(parsed.size(), static_cast<size_t>(kThreads * kLines));
  std::set<std::string> seen;
  for (const auto& line : parsed) {
    int t = line.line;
    std::string expected(100 + t * 37, static_cast<char>('a' + t));
    size_t second = line.message.find(':', line.message.find(':') + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(line.message.substr(second + 1), expected);
    seen.insert(line.message.substr(0, second));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
