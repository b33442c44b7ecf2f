#include <gtest/gtest.h>

#include <string>

#include "fennick/foundation/json/jsonmanager.h"
#include "fennick/foundation/json/jsonreader.h"
#include "fennick/foundation/json/jsonwriter.h"
#include "tests/fennick/fennick_fixture.h"

namespace {

using namespace Nimbra::ORSK;
using fennicktest::FennickTest;

class FennickJson : public FennickTest {
 protected:
  void SetUp() override {
    FennickTest::SetUp();
    testing::internal::CaptureStdout();  // String construction prints lengths
  }
  void TearDown() override { testing::internal::GetCapturedStdout(); }
};

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
std::string NestedObject(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  for (int i = 0; i < depth; ++i) text += "}";
  return text;
}

TEST_F(FennickJson, ManagerTable) {
  struct Case {
    const char* name;
    std::string text;
    const char* key;
    const char* value;
    std::string expected;
  };
  const Case cases[] = {
      {"empty text", "", "password", "abc", "{\"password\":\"abc\"}"},
      {"one character", "x", "password", "abc", "{\"password\":\"abc\"}"},
      {"number member kept", "{\"password\":1}", "password", "abc", "{\"password\":1}"},
      {"string replaced in place", "{\"password\":\"p\",\"b\":2}", "password", "abc", "{\"password\":\"abc\",\"b\":2}"},
      {"appended", "{\"a\":1}", "password", "abc", "{\"a\":1,\"password\":\"abc\"}"},
      {"parse error", "{\"a\":", "password", "abc", "null"},
      {"array root", "[1]", "password", "abc", "[1]"},
      {"null value", "{}", "password", nullptr, "{}"},
      {"too deep", NestedObject(65), "password", "abc", "null"},
  };
  for (const auto& c : cases) {
    ORSKJsonManager manager(c.text);
    manager.PutIfAbsent(c.key, c.value);
    EXPECT_EQ(static_cast<std::string>(manager), c.expected) << c.name;
  }
  EXPECT_TRUE(LogContains("unknown error , it should be String type"));
  EXPECT_TRUE(LogContains("Parse json string [  ] fail.  "));
  EXPECT_TRUE(LogContains("unknown error occur while parser json or val is NULL"));
}

TEST_F(FennickJson, ReaderMembersAndConversions) {
  ORSKJsonReader reader;
  reader.init("{\"s\":\"text\",\"i\":7,\"f\":0.5,\"o\":{\"x\":[1,2]},\"a\":[3],\"n\":null,\"b\":true}");
  ASSERT_TRUE(reader.hasValue());
  std::string text;
  reader["s"].convert(text);
  EXPECT_EQ(text, "text");
  reader["o"].convert(text);
  EXPECT_EQ(text, "{\"x\":[1,2]}");
  reader["a"].convert(text);
  EXPECT_EQ(text, "[3]");
  reader["n"].convert(text);
  EXPECT_EQ(text, "");
  text = "kept";
  reader["missing"].convert(text);
  EXPECT_EQ(text, "");

  String s("before");
  reader["b"].convert(s);
  EXPECT_STREQ(s.data(), "before");
  reader["s"].convert(s);
  EXPECT_STREQ(s.data(), "text");

  const std::pair<const char*, int> ints[] = {{"i", 7}, {"f", -1}, {"s", -1}, {"missing", -1}, {"b", -1}};
  for (const auto& [key, expected] : ints) {
    int target = -1;
    reader[key].convert(target);
    EXPECT_EQ(target, expected) << key;
  }
  int big = -1;
  ORSKJsonReader r2;
  r2.init("{\"big\":4294967296,\"neg\":-2147483648}");
  r2["big"].convert(big);
  EXPECT_EQ(big, -1);
  r2["neg"].convert(big);
  EXPECT_EQ(big, -2147483647 - 1);
  auto nested = reader["o"]["x"];
  EXPECT_TRUE(nested.hasValue());
  EXPECT_FALSE(reader["s"]["deeper"].hasValue());
}

TEST_F(FennickJson, ReaderWithoutAnObjectTable) {
  const std::string texts[] = {"[1,2]", "", "x", "{\"a\":", "12", NestedObject(65), Nested(200)};
  for (const std::string& t : texts) {
    ORSKJsonReader reader;
    reader.init(t);
    EXPECT_FALSE(reader.hasValue()) << t;
    String s("keep");
    reader.convert(s);
    EXPECT_STREQ(s.data(), "keep");
    std::string out = "x";
    reader["a"].convert(out);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(reader.walk().hasValue());
  }
  ORSKJsonReader null;
  null.init(nullptr);
  EXPECT_FALSE(null.hasValue());
  EXPECT_TRUE(LogContains("value = NULL"));
  // 64 levels still parse.
  ORSKJsonReader deep;
  deep.init(NestedObject(64));
  EXPECT_TRUE(deep.hasValue());
}

TEST_F(FennickJson, WalksOverNestedObjects) {
  ORSKJsonReader reader;
  reader.init("{\"a\":1,\"o\":{\"x\":\"1\",\"y\":{\"z\":2}},\"c\":[]}");
  std::vector<std::string> keys;
  for (ORSKJsonReader m = reader.walk(); m.hasValue(); m = m.next()) {
    keys.push_back(m.key());
    if (m.key() == "o") {
      // A walk of a member keeps its cursor in that member's reader, not in the root's.
      ORSKJsonReader o = reader["o"];
      std::vector<std::string> inner;
      for (ORSKJsonReader n = o.walk(); n.hasValue(); n = n.next()) inner.push_back(n.key());
      EXPECT_EQ(inner, (std::vector<std::string>{"x", "y"}));
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "o", "c"}));
  ORSKJsonReader end = reader.walk().next().next().next();
  EXPECT_FALSE(end.hasValue());
  EXPECT_EQ(end.key(), "");
  EXPECT_FALSE(end.next().hasValue());  // past the end stays at the end

  ORSKJsonReader empty;
  empty.init("{}");
  EXPECT_FALSE(empty.walk().hasValue());
}

TEST_F(FennickJson, NextWithoutParentOrCursorLogs) {
  ORSKJsonReader orphan;
  EXPECT_FALSE(orphan.next().hasValue());
  EXPECT_TRUE(LogContains("parent null"));
  ORSKJsonReader reader;
  reader.init("{\"a\":1}");
  ORSKJsonReader member = reader["a"];
  EXPECT_FALSE(member.next().hasValue());
  EXPECT_TRUE(LogContains("parent no iterator"));
}

TEST_F(FennickJson, WriterMembers) {
  ORSKJsonWriter writer;
  writer.objectBegin();
  writer.convert("i", 5);
  writer.convert("b", true);
  writer.convert("f", 0.5f);
  writer.convert("s", "text");
  writer.convert("e", static_cast<const char*>(nullptr));
  writer.convert("str", String("v"), ORSK_JSON_STRING);
  writer.convert("so", String("{\"k\":1}"), ORSK_JSON_OBJECT);
  writer.convertTyped("channel_info", "", ORSK_JSON_OBJECT);
  writer.convertTyped("arr", "", ORSK_JSON_ARRAY);
  writer.convertTyped("es", "", ORSK_JSON_STRING);
  writer.convertTyped("raw", "[1, 2]", ORSK_JSON_ARRAY);
  writer.convertTyped("wrongtype", "[1]", ORSK_JSON_OBJECT);
  writer.convertTyped("broken", "{\"a\":", ORSK_JSON_OBJECT);
  writer.convertTyped("deep", NestedObject(65).c_str(), ORSK_JSON_OBJECT);
  writer.objectEnd();
  writer.objectEnd();  // one close too many writes nothing
  String out;
  writer.toString(out);
  EXPECT_STREQ(out.data(),
               "{\"i\":5,\"b\":true,\"f\":0.5,\"s\":\"text\",\"e\":\"\",\"str\":\"v\",\"so\":{\"k\":1},"
               "\"channel_info\":{},\"arr\":[],\"es\":\"\",\"raw\":[1, 2],\"wrongtype\":{},\"broken\":{},\"deep\":{}}");
  rapidjson::Document check;
  EXPECT_TRUE(ParseJsonText(check, out.str()));
}

TEST_F(FennickJson, ATypedValueThatGoesOnAfterAZeroByteIsNoJsonOfItsType) {
  // A server's string may hold \u0000: the text after it must never reach the output raw.
  String hostile;
  hostile = std::string("{}\0,\"injected\":1", 17);
  ORSKJsonWriter writer;
  writer.objectBegin();
  writer.convert("channel_info", hostile, ORSK_JSON_OBJECT);
  writer.objectEnd();
  EXPECT_EQ(writer.text(), "{\"channel_info\":{}}");
  rapidjson::Document doc;
  EXPECT_FALSE(ParseJsonText(doc, std::string("{\"a\":1}\0{", 9)));
}

TEST_F(FennickJson, AMemberNameWithAZeroByteIsFoundByItsWholeName) {
  ORSKJsonReader reader;
  reader.init("{\"a\\u0000b\":1,\"a\":2}");
  int value = 0;
  reader[std::string("a\0b", 3)].convert(value);
  EXPECT_EQ(value, 1);
  reader["a"].convert(value);
  EXPECT_EQ(value, 2);
  ORSKJsonReader first = reader.walk();
  ASSERT_TRUE(first.hasValue());
  EXPECT_EQ(first.key(), std::string("a\0b", 3));
  EXPECT_TRUE(reader[first.key()].hasValue());
  EXPECT_FALSE(reader[static_cast<const char*>(nullptr)].hasValue());
}

TEST_F(FennickJson, MergeTable) {
  struct Case {
    const char* name;
    std::string json1, json2, expected;
  };
  const Case cases[] = {
      {"second wins and moves to the end", "{\"a\":1,\"b\":2,\"c\":3}", "{\"a\":9}", "{\"c\":3,\"b\":2,\"a\":9}"},
      {"empty first copies second", "", "{\"x\":1}", "{\"x\":1}"},
      {"empty second leaves first", "{\"x\":1}", "", "{\"x\":1}"},
      {"new members appended", "{\"a\":1}", "{\"b\":{\"c\":[1]}}", "{\"a\":1,\"b\":{\"c\":[1]}}"},
      {"first broken", "{\"a\":", "{\"b\":1}", "{\"a\":"},
      {"second broken", "{\"a\":1}", "{\"b\":", "{\"a\":1}"},
      {"first an array", "[1,2]", "{\"b\":1}", "[1,2]"},
      {"second a number", "{\"a\":1}", "12", "{\"a\":1}"},
      {"second too deep", "{\"a\":1}", NestedObject(65), "{\"a\":1}"},
  };
  for (const auto& c : cases) {
    std::string json1 = c.json1;
    ORSKJsonWriter::merge(json1, c.json2);
    EXPECT_EQ(json1, c.expected) << c.name;
  }
}

}  // namespace

namespace {

// Texts that are not UTF-8 are written with U+FFFD in place of each bad byte, so the output is
// JSON the library's own reader takes back; well-formed texts pass unchanged.
TEST_F(FennickJson, WrittenTextsAreAlwaysWellFormedUtf8) {
  const struct {
    std::string in;
    std::string out;
  } rows[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xEF[]", "\xEF\xBF\xBD[]"},
      {"a\xC0\xAFz", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},          // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"end\xE2\x82", "end\xEF\xBF\xBD\xEF\xBF\xBD"},         // cut short
  };
  for (const auto& row : rows) {
    ORSKJsonWriter writer;
    writer.objectBegin();
    writer.convertTyped("s", row.in.c_str(), ORSK_JSON_STRING);
    writer.convert(row.in.c_str(), row.in.c_str());
    writer.objectEnd();
    rapidjson::Document doc;
    ASSERT_TRUE(ParseJsonText(doc, writer.text())) << row.in;
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(std::string(doc["s"].GetString()), row.out) << row.in;
    ASSERT_TRUE(doc.HasMember(row.out.c_str())) << row.in;
    EXPECT_EQ(std::string(doc[row.out.c_str()].GetString()), row.out) << row.in;
  }
}

// The reader passes over byte-order-mark bytes at the start of a text; a typed copy does too.
TEST_F(FennickJson, TypedCopiesLeaveOutTheByteOrderMarkTheReaderSkipped) {
  for (const char* text : {"\xEF[1]", "\xEF\xBB\xBF{\"a\":1}", "\xBB[]"}) {
    ORSKJsonWriter writer;
    writer.objectBegin();
    writer.convertTyped("a", text, ORSK_JSON_ARRAY);
    writer.convertTyped("o", text, ORSK_JSON_OBJECT);
    writer.objectEnd();
    rapidjson::Document doc;
    EXPECT_TRUE(ParseJsonText(doc, writer.text())) << writer.text();
  }
}

}  // namespace
