// The XML report: element and attribute names, number formats, filtering, escaping, failures
// and a very deep tree, read back with tinyxml2.
#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/quillmark/quillmark_fixture.h"

namespace quillmark_test {
namespace {

using ReportTest = QuillmarkTest;

constexpr const char* kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

std::string Format17g(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

void ExpectRecordFields(const ReportRecord& r) {
  EXPECT_EQ(r.attributeNames, (std::vector<std::string>{"FunName", "AccTime", "ExeCount"})) << r.funName;
  EXPECT_EQ(r.accTimeText, Format17g(r.accTime)) << r.funName;
  EXPECT_EQ(r.exeCountText, std::to_string(r.exeCount)) << r.funName;
  for (const ReportRecord& c : r.children) ExpectRecordFields(c);
}

TEST_F(ReportTest, WithoutSamplesOnlyTheRootIsWritten) {
  Report r = SaveAndRead();
  EXPECT_EQ(r.firstLine, kDeclaration);
  EXPECT_EQ(r.root.funName, ".root");
  EXPECT_EQ(r.root.exeCount, 0);
  EXPECT_EQ(r.root.accTimeText, "0");
  EXPECT_FALSE(r.root.hasChildrenElement);
  ExpectRecordFields(r.root);
}

TEST_F(ReportTest, RecordsAreWrittenFieldByField) {
  q_.AddFuncIdName("Update", 1);
  q_.AddFuncIdName("Physics", 2);
  q_.AddFuncIdName("Render", 3);
  q_.StartProfiling(10);
  for (int frame = 0; frame < 3; ++frame) {
    q_.BeginSample(1);
    TimedSample(2);
    Spin(20);
    q_.EndSample();
    TimedSample(3);
    TimedSample(42);  // no name: written as its id
  }
  q_.StopProfiling(13);
  Report r = SaveAndRead();

  EXPECT_EQ(r.firstLine, kDeclaration);
  ExpectRecordFields(r.root);
  EXPECT_EQ(r.root.funName, ".root");
  EXPECT_EQ(r.root.exeCount, 3);
  ASSERT_EQ(r.root.children.size(), 3u);
  const ReportRecord* update = r.root.Child("Update");
  const ReportRecord* render = r.root.Child("Render");
  const ReportRecord* unnamed = r.root.Child("42");
  ASSERT_TRUE(update && render && unnamed);
  double childTime = 0.0;
  for (const ReportRecord& c : r.root.children) {
    EXPECT_EQ(c.exeCount, 3) << c.funName;
    EXPECT_GE(c.accTime, 3 * 0.020) << c.funName;  // three samples of at least 20 us
    childTime += c.accTime;
  }
  EXPECT_GE(r.root.accTime, childTime);
  EXPECT_FALSE(render->hasChildrenElement);
  EXPECT_FALSE(unnamed->hasChildrenElement);
  ASSERT_EQ(update->children.size(), 1u);
  const ReportRecord& physics = update->children[0];
  EXPECT_EQ(physics.funName, "Physics");
  EXPECT_EQ(physics.exeCount, 3);
  EXPECT_GE(update->accTime, physics.accTime + 3 * 0.020);
}

TEST_F(ReportTest, OutputIsTinyxml2sOwnIndentedPrinting) {
  q_.AddFuncIdName("A", 1);
  q_.StartProfiling(0);
  q_.BeginSample(1);
  TimedSample(2);
  q_.BeginSample(3);
  TimedSample(4);
  Spin(20);
  q_.EndSample();
  Spin(20);
  q_.EndSample();
  TimedSample(5);
  q_.StopProfiling(1);
  const std::string path = dir_.File("report.xml");
  ASSERT_EQ(q_.SaveSampleResult(path.c_str()), 0);

  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  EXPECT_EQ(ReadFile(path), std::string(printer.CStr()));
}

TEST_F(ReportTest, XmlMarkupCharactersInNamesAreEscaped) {
  const std::string name = "a<b>&\"c'd";
  q_.AddFuncIdName(name.c_str(), 1);
  q_.StartProfiling(0);
  TimedSample(1);
  q_.StopProfiling(1);
  Report r = SaveAndRead();
  ASSERT_EQ(r.root.children.size(), 1u);
  EXPECT_EQ(r.root.children[0].funName, name);
  EXPECT_NE(ReadFile(dir_.File("report.xml")).find(R"(FunName="a&lt;b&gt;&amp;&quot;c&apos;d")"), std::string::npos);
}

TEST_F(ReportTest, CharactersXmlCannotHoldAreWrittenAsReplacementCharacters) {
  const std::string kFffd = "\xEF\xBF\xBD";
  const struct {
    const char* what;
    std::string name;
    std::string expected;
  } rows[] = {
      {"control characters", std::string("a\x01" "b\x1F") + '\x7F' + "c", "a" + kFffd + "b" + kFffd + "\x7F" "c"},
      {"vertical tab and form feed", "x\x0B\x0Cy", "x" + kFffd + kFffd + "y"},
      {"escape", "\x1B[31mred", kFffd + "[31mred"},
      {"U+FFFE and U+FFFF", "p\xEF\xBF\xBEq\xEF\xBF\xBF", "p" + kFffd + "q" + kFffd},
      {"stray continuation byte", "r\x80s", "r" + kFffd + "s"},
      {"byte never in UTF-8", "\xFFt", kFffd + "t"},
      {"cut sequence", "u\xE2\x82", "u" + kFffd},
      {"overlong slash", "\xC0\xAFv", kFffd + kFffd + "v"},
      {"encoded surrogate", "\xED\xA0\x80w", kFffd + "w"},
      {"past U+10FFFF", "\xF4\x90\x80\x80z", kFffd + "z"},
      {"valid UTF-8 is kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"tab is an XML character", "a\tb", "a\tb"},
  };
  u32 id = 1;
  for (const auto& row : rows) q_.AddFuncIdName(row.name.c_str(), id++);
  q_.StartProfiling(0);
  for (u32 i = 1; i < id; ++i) TimedSample(i);
  q_.StopProfiling(1);
  Report r = SaveAndRead();
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.root.children.size(), std::size(rows));
  for (const auto& row : rows) {
    const ReportRecord* record = r.root.Child(row.expected);
    EXPECT_NE(record, nullptr) << row.what;
  }
}

TEST_F(ReportTest, UncountedRecordsAreLeftOutWithTheirSubtree) {
  q_.BeginSample(1);  // opened before profiling, closed after it: never counted
  q_.StartProfiling(0);
  TimedSample(2);
  q_.StopProfiling(1);
  q_.EndSample();

  q_.BeginSample(3);  // counted, but its only child is not
  TimedSample(4);
  q_.StartProfiling(1);
  Spin(20);
  q_.EndSample();
  q_.StopProfiling(2);

  Report r = SaveAndRead();
  ASSERT_EQ(r.root.children.size(), 1u);
  const ReportRecord& three = r.root.children[0];
  EXPECT_EQ(three.funName, "3");
  EXPECT_EQ(three.exeCount, 1);
  EXPECT_TRUE(three.hasChildrenElement);  // an empty Children element
  EXPECT_TRUE(three.children.empty());
  EXPECT_NE(ReadFile(dir_.File("report.xml")).find("<Children/>"), std::string::npos);
}

TEST_F(ReportTest, ReportsThatCannotBeWrittenFailAndLogTheFile) {
  q_.StartProfiling(0);
  TimedSample(1);
  q_.StopProfiling(1);
  struct Row {
    const char* what;
    std::string file;
    bool isNull;
  };
  const std::vector<Row> rows = {
      {"null name", "<null>", true},
      {"missing directory", dir_.File("missing/report.xml"), false},
      {"a directory", dir_.path(), false},
      {"a full device", "/dev/full", false},
  };
  for (const Row& row : rows) {
    if (!row.isNull && row.file == "/dev/full" && !std::ifstream("/dev/full")) continue;
    const size_t before = ReadLog().size();
    EXPECT_EQ(q_.SaveSampleResult(row.isNull ? nullptr : row.file.c_str()), tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED)
        << row.what;
    std::vector<LogLine> log = ReadLog();
    ASSERT_EQ(log.size(), before + 2) << row.what;
    EXPECT_EQ(log[before].message, "SaveSampleResult filename: " + row.file) << row.what;
    EXPECT_EQ(log[before + 1].level, "ERROR") << row.what;
    EXPECT_NE(log[before + 1].message.find(row.file), std::string::npos) << log[before + 1].message;
  }
  // The tree is untouched by the failures.
  Report r = SaveAndRead();
  ASSERT_EQ(r.root.children.size(), 1u);
  EXPECT_EQ(r.root.children[0].exeCount, 1);
}

// Checks the structure of a report line by line without a parser (tinyxml2 reads no document
// deeper than 100 elements): tags nest properly and indentation stops growing at 100 levels.
struct DeepScan {
  bool ok = true;
  std::string error;
  size_t records = 0;
  size_t maxDepth = 0;
};

DeepScan ScanReport(const std::string& path) {
  DeepScan scan;
  std::ifstream in(path);
  std::string line;
  std::vector<char> open;  // 'R' Record, 'C' Children
  auto fail = [&](const std::string& why) {
    if (scan.ok) scan.error = why + " at line '" + line.substr(0, 120) + "'";
    scan.ok = false;
  };
  if (!std::getline(in, line) || line != kDeclaration) fail("no declaration");
  while (scan.ok && std::getline(in, line)) {
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) {
      fail("blank line");
      break;
    }
    const std::string tag = line.substr(indent);
    const bool closing = tag.rfind("</", 0) == 0;
    const size_t depth = open.size() - (closing ? 1 : 0);
    if (indent != 4 * std::min<size_t>(depth, 100)) fail("indentation " + std::to_string(indent));
    if (tag.rfind("<Record ", 0) == 0) {
      ++scan.records;
      if (open.empty() ? scan.records != 1 : open.back() != 'C') fail("Record outside Children");
      if (tag.size() < 2 || tag.compare(tag.size() - 2, 2, "/>") != 0) open.push_back('R');
    } else if (tag == "<Children>") {
      if (open.empty() || open.back() != 'R') fail("Children outside Record");
      open.push_back('C');
    } else if (tag == "<Children/>") {
      if (open.empty() || open.back() != 'R') fail("Children outside Record");
    } else if (tag == "</Children>" || tag == "</Record>") {
      if (open.empty() || open.back() != (tag == "</Record>" ? 'R' : 'C')) fail("mismatched close");
      open.pop_back();
    } else {
      fail("unexpected tag");
    }
    scan.maxDepth = std::max(scan.maxDepth, open.size());
  }
  if (scan.ok && !open.empty()) fail("unclosed elements");
  return scan;
}

TEST_F(ReportTest, HundredThousandNestedSamplesAreSafe) {
  constexpr u32 kDepth = 100000;
  // Not profiling: the records exist, uncounted, so only the root is written.
  for (u32 i = 1; i <= kDepth; ++i) q_.BeginSample(i);
  for (u32 i = 1; i <= kDepth; ++i) q_.EndSample();
  Report idle = SaveAndRead("idle.xml");
  EXPECT_TRUE(idle.root.hasChildrenElement);
  EXPECT_TRUE(idle.root.children.empty());

  // Profiling the same path: zeroing walks every record, writing walks the whole depth.
  q_.StartProfiling(0);
  for (u32 i = 1; i <= kDepth; ++i) q_.BeginSample(i);
  for (u32 i = 1; i <= kDepth; ++i) q_.EndSample();
  q_.StopProfiling(1);
  const std::string path = dir_.File("deep.xml");
  ASSERT_EQ(q_.SaveSampleResult(path.c_str()), 0);
  DeepScan scan = ScanReport(path);
  EXPECT_TRUE(scan.ok) << scan.error;
  // Only the innermost samples can be shorter than the 100 ns a record needs to be written.
  EXPECT_GT(scan.records, kDepth - 1000);
  EXPECT_LE(scan.records, kDepth + 1);
  EXPECT_GT(scan.maxDepth, 2 * (kDepth - 1000));
  std::remove(path.c_str());

  q_.StartProfiling(1);  // zeroes the deep tree again
  q_.StopProfiling(2);
  q_.UninitProfilerLibrary();  // frees it
  q_.InitProfilerLibrary();
  Report fresh = SaveAndRead("fresh.xml");
  EXPECT_FALSE(fresh.root.hasChildrenElement);
}

}  // namespace
}  // namespace quillmark_test
