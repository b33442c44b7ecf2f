#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/ini/iniparser.h"
#include "fennick/foundation/tools/stringutils.h"
#include "tests/fennick/fennick_fixture.h"

namespace {

using namespace Nimbra::ORSK;
using fennicktest::FennickTest;

struct SplitCase {
  const char* name;
  std::string text;
  std::string delimiters;
  std::vector<std::string> pieces;
};

TEST(FennickSplit, PiecesFollowTheSteps) {
  const SplitCase cases[] = {
      {"crlf", "ab\r\ncd", "\r\n", {"ab", "cd"}},
      {"delimiter runs give no piece", "ab\r\n\r\n\n\rcd\n", "\r\n", {"ab", "cd"}},
      {"delimiters only", "\r\n\n\r", "\r\n", {}},
      {"last piece without delimiter", "ab\ncd=1", "\r\n", {"ab", "cd=1"}},
      {"one byte before a delimiter is skipped", "x\nab=1\ncd=2", "\r\n", {"ab=1", "cd=2"}},
      {"one byte at the end stays", "ab\nx", "\r\n", {"ab", "x"}},
      {"empty delimiter set", "a\nb", "", {"a\nb"}},
      {"empty text", "", "\r\n", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> pieces;
    Split(c.text, c.delimiters, pieces);
    EXPECT_EQ(pieces, c.pieces) << c.name;
  }
}

struct LineCase {
  const char* line;
  bool ok;
  const char* key;
  const char* value;
};

TEST(FennickParseLine, LinesTable) {
  const LineCase cases[] = {
      {"a=1", true, "a", "1"},
      {" \tkey \t= \tvalue\t ", true, "key", "value"},
      {"a=", true, "a", ""},
      {"k =   ", true, "k", ""},
      {"=value", false, "", ""},
      {"  =value", false, "", ""},
      {"#a=1", false, "", ""},
      {"a=1 # comment", true, "a", "1"},
      {"a=1#2", true, "a", "1"},
      {"ab#=1", false, "", ""},
      {"[section]", false, "", ""},
      {"no equals", false, "", ""},
      {"", false, "", ""},
      {"a=b=c", true, "a", "b=c"},
  };
  for (const auto& c : cases) {
    std::string key = "untouched", value = "untouched";
    bool ok = ParseLine(c.line, key, value);
    EXPECT_EQ(ok, c.ok) << c.line;
    if (ok && c.ok) {
      EXPECT_EQ(key, c.key) << c.line;
      EXPECT_EQ(value, c.value) << c.line;
    }
  }
}

TEST(FennickParseINI, FirstValueWinsAlsoOverCachedKeys) {
  INIParser parser;
  ConfigCache cache{{"cached", "old"}};
  EXPECT_FALSE(parser.ParseINI("", cache));
  EXPECT_TRUE(parser.ParseINI("a=1\r\na=2\ncached=new\n[s]\nb = x # c\n\n", cache));
  EXPECT_EQ(cache.at("a"), "1");
  EXPECT_EQ(cache.at("cached"), "old");
  EXPECT_EQ(cache.at("b"), "x");
  EXPECT_EQ(cache.size(), 3u);
}

TEST(FennickConversions, Table) {
  EXPECT_TRUE(StringToBool("1"));
  EXPECT_FALSE(StringToBool("0", true));
  EXPECT_TRUE(StringToBool("true", true));   // not a number: the default
  EXPECT_FALSE(StringToBool("true", false));
  EXPECT_TRUE(StringToBool("2", true));       // not 0 or 1: the default
  EXPECT_EQ(StringToInt("  42abc"), 42);
  EXPECT_EQ(StringToInt("-7"), -7);
  EXPECT_EQ(StringToInt("", 15), 15);
  EXPECT_EQ(StringToInt("x1", 15), 15);
  EXPECT_EQ(StringToInt("99999999999", 15), 15);
  EXPECT_EQ(IntToString(-12), "-12");
  EXPECT_EQ(StringToWord("  first second"), "first");
  EXPECT_EQ(Trim(" \t "), "");
}

class FennickConfig : public FennickTest {};

TEST_F(FennickConfig, LoadsTheIniFromTheModuleDirectory) {
  WriteConfig({{"ORSK_URL", "http://127.0.0.1:1"}, {"ORSK_HTTP_TIMEOUT", "7"}, {"ORSK_DEVICE_INFO", "0"}});
  ORSKConfigManager* config = GetConfigManager();
  EXPECT_TRUE(config->IsLoaded());
  EXPECT_EQ(config->Get<const char*>("ORSK_URL", ""), "http://127.0.0.1:1");
  EXPECT_EQ(config->Get<int>("ORSK_HTTP_TIMEOUT", 15), 7);
  EXPECT_FALSE(config->Get<bool>("ORSK_DEVICE_INFO", true));
  EXPECT_EQ(config->Get<const char*>("MISSING", "dflt"), "dflt");
}

struct LookupCase {
  const char* name;
  ConfigCache defaults, remote, game;
  std::string key;
  std::string text;       // Get<const char*> with default "D"
  bool flag;              // Get<bool> with default true
  int number;             // Get<int> with default 15
};

TEST_F(FennickConfig, LookupPrecedenceTable) {
  const LookupCase cases[] = {
      {"game wins", {{"k", "0"}}, {{"k", "0"}}, {{"k", "1"}}, "k", "1", true, 1},
      {"remote over default", {{"k", "0"}}, {{"k", "1"}}, {}, "k", "1", true, 1},
      {"empty remote falls through", {{"k", "0"}}, {{"k", ""}}, {}, "k", "0", false, 0},
      {"empty default", {{"k", ""}}, {}, {}, "k", "", true, 15},
      {"missing everywhere", {}, {}, {}, "k", "D", true, 15},
      {"word is not a bool", {{"k", "yes"}}, {}, {}, "k", "yes", true, 15},
  };
  ORSKConfigManager* config = GetConfigManager();
  for (const auto& c : cases) {
    config->SetCachesForTesting(c.defaults, c.remote, c.game);
    EXPECT_EQ(config->Get<const char*>(c.key, "D"), c.text) << c.name;
    EXPECT_EQ(config->Get<bool>(c.key, true), c.flag) << c.name;
    EXPECT_EQ(config->Get<int>(c.key, 15), c.number) << c.name;
  }
}

TEST_F(FennickConfig, DebugSwitchOnlyFromTheRemoteCacheLogsItsLine) {
  ORSKConfigManager* config = GetConfigManager();
  config->SetCachesForTesting({{"ORSK_DEBUG", "1"}}, {}, {});
  EXPECT_TRUE(config->Get<bool>("ORSK_DEBUG", false));
  EXPECT_FALSE(LogContains("LABEL_ORSK_DEBUG config"));
  config->SetCachesForTesting({{"ORSK_DEBUG", "1"}}, {{"ORSK_DEBUG", "0"}}, {{"ORSK_DEBUG", "1"}});
  EXPECT_FALSE(config->Get<bool>("ORSK_DEBUG", true));  // the remote value, before the game's
  EXPECT_TRUE(LogContains("LABEL_ORSK_DEBUG config: 0"));
}

TEST_F(FennickConfig, MissingFileGivesDefaultsAndALateFileIsPickedUp) {
  ORSKConfigManager* config = GetConfigManager();
  EXPECT_FALSE(config->IsLoaded());
  EXPECT_EQ(config->Get<const char*>("ORSK_URL", ""), "");
  EXPECT_EQ(config->Get<int>("ORSK_HTTP_TIMEOUT", 15), 15);
  EXPECT_TRUE(LogContains("read from assets file of ORSKConfig.ini is empty"));
  WriteConfig({{"ORSK_URL", "late"}});
  EXPECT_EQ(config->Get<const char*>("ORSK_URL", ""), "late");
  EXPECT_TRUE(config->IsLoaded());
}

TEST_F(FennickConfig, LateLoadRacesWithReadersSafely) {
  ORSKConfigManager* config = GetConfigManager();
  ASSERT_FALSE(config->IsLoaded());
  WriteConfig({{"ORSK_HTTP_TIMEOUT", "9"}});
  std::vector<std::thread> readers;
  std::vector<int> seen(8, 0);
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&, i] { seen[i] = config->Get<int>("ORSK_HTTP_TIMEOUT", 15); });
  }
  for (auto& t : readers) t.join();
  for (int value : seen) EXPECT_EQ(value, 9);
}

TEST_F(FennickConfig, ConfigLogDumpsCachesWithSecretsEmpty) {
  WriteConfig({{"ORSK_CONFIG_LOG_ENABLE", "1"},
               {"ORSK_SDK_KEY", "KEY-MARKER-1"},
               {"PYXO_APP_KEY", "KEY-MARKER-2"},
               {"ORSK_LOG_SCRAMBLE_KEY", "201"},
               {"ORSK_GAME_ID", "77"}});
  ORSKConfigManager* config = GetConfigManager();
  EXPECT_TRUE(config->ConfigLogEnabled());
  EXPECT_EQ(config->Get<const char*>("ORSK_SDK_KEY", ""), "KEY-MARKER-1");
  EXPECT_TRUE(RawLogContains("<ORSK_GAME_ID,77>"));
  // The log's own scramble key would undo the scrambling of every line beside it.
  for (const char* key : {"ORSK_SDK_KEY", "PYXO_APP_KEY", "ORSK_LOG_SCRAMBLE_KEY"}) {
    EXPECT_TRUE(RawLogContains(std::string("<") + key + ",>")) << key;
  }
  EXPECT_FALSE(RawLogContains("<ORSK_LOG_SCRAMBLE_KEY,201>"));
  EXPECT_TRUE(LogContains("mRemoteConfigCache : no value"));
  EXPECT_TRUE(LogContains("config from default, key:ORSK_SDK_KEY value:"));
  EXPECT_TRUE(LogContains("can not find key : ORSK_SDK_KEY in the config cache"));
  EXPECT_FALSE(RawLogContains("KEY-MARKER-1"));
  EXPECT_FALSE(RawLogContains("KEY-MARKER-2"));
}

}  // namespace
