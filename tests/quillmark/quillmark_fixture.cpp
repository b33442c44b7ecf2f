#include "tests/quillmark/quillmark_fixture.h"

#include <sys/syscall.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <regex>
#include <sstream>

namespace quillmark_test {

const ReportRecord* ReportRecord::Child(const std::string& name) const {
  for (const ReportRecord& c : children) {
    if (c.funName == name) return &c;
  }
  return nullptr;
}

void Spin(int microseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  while (std::chrono::steady_clock::now() < until) {
  }
}

unsigned long OsThreadId() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }

void QuillmarkTest::SetUp() {
  ASSERT_FALSE(dir_.path().empty());
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  previousDirectory_ = cwd;
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  lib_ = std::make_unique<testsupport::LibraryUnderTest>(QUILLMARK_PATH);
  ASSERT_TRUE(lib_->loaded()) << lib_->error();
#define QUILLMARK_RESOLVE(name)                                         \
  q_.name = lib_->Get<decltype(q_.name)>(#name);                        \
  ASSERT_NE(q_.name, nullptr) << "missing export " #name;
  QUILLMARK_RESOLVE(InitProfilerLibrary)
  QUILLMARK_RESOLVE(UninitProfilerLibrary)
  QUILLMARK_RESOLVE(AddFuncIdName)
  QUILLMARK_RESOLVE(StartProfiling)
  QUILLMARK_RESOLVE(StopProfiling)
  QUILLMARK_RESOLVE(StartProfiling2)
  QUILLMARK_RESOLVE(StopProfiling2)
  QUILLMARK_RESOLVE(SaveSampleResult)
  QUILLMARK_RESOLVE(BeginSample)
  QUILLMARK_RESOLVE(EndSample)
  QUILLMARK_RESOLVE(BeginSample2)
  QUILLMARK_RESOLVE(EndSample2)
#undef QUILLMARK_RESOLVE
}

void QuillmarkTest::TearDown() {
  Unload();
  if (!previousDirectory_.empty()) {
    EXPECT_EQ(chdir(previousDirectory_.c_str()), 0);
  }
}

void QuillmarkTest::Unload() {
  lib_.reset();
  q_ = QuillmarkApi{};
}

std::string QuillmarkTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<LogLine> QuillmarkTest::ReadLog() const {
  // Hours, minutes, seconds and milliseconds without leading zeros.
  static const std::regex kLine(
      R"(^- (0|[1-9][0-9]?):(0|[1-9][0-9]?):(0|[1-9][0-9]?):(0|[1-9][0-9]{0,2}) \[(DEBUG|ERROR)\]: (.*)$)");
  std::vector<LogLine> lines;
  std::istringstream in(ReadFile(dir_.File("Profiler.log")));
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) {
      ADD_FAILURE() << "log line not in the log format: '" << line << "'";
      continue;
    }
    EXPECT_LT(std::stoi(m[1]), 24);
    EXPECT_LT(std::stoi(m[2]), 60);
    EXPECT_LT(std::stoi(m[3]), 61);
    lines.push_back(LogLine{m[5], m[6]});
  }
  return lines;
}

namespace {

bool ReadRecord(const tinyxml2::XMLElement* e, ReportRecord& out, std::string& error) {
  if (std::string(e->Name()) != "Record") {
    error = std::string("unexpected element ") + e->Name();
    return false;
  }
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) out.attributeNames.push_back(a->Name());
  const char* name = e->Attribute("FunName");
  const char* acc = e->Attribute("AccTime");
  const char* count = e->Attribute("ExeCount");
  if (!name || !acc || !count) {
    error = "Record without FunName, AccTime or ExeCount";
    return false;
  }
  out.funName = name;
  out.accTimeText = acc;
  out.exeCountText = count;
  if (e->QueryDoubleAttribute("AccTime", &out.accTime) != tinyxml2::XML_SUCCESS ||
      e->QueryInt64Attribute("ExeCount", &out.exeCount) != tinyxml2::XML_SUCCESS) {
    error = "Record numbers do not parse";
    return false;
  }
  const tinyxml2::XMLElement* children = e->FirstChildElement();
  if (!children) return true;
  if (std::string(children->Name()) != "Children" || children->NextSiblingElement() || children->FirstAttribute()) {
    error = "a Record holds something other than one plain Children element";
    return false;
  }
  out.hasChildrenElement = true;
  for (const tinyxml2::XMLElement* c = children->FirstChildElement(); c; c = c->NextSiblingElement()) {
    out.children.emplace_back();
    if (!ReadRecord(c, out.children.back(), error)) return false;
  }
  return true;
}

}  // namespace

Report QuillmarkTest::ReadReport(const std::string& path) {
  Report report;
  const std::string text = ReadFile(path);
  report.firstLine = text.substr(0, text.find('\n'));
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
    report.error = doc.ErrorStr();
    return report;
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root || root->NextSiblingElement()) {
    report.error = "not exactly one top-level element";
    return report;
  }
  report.ok = ReadRecord(root, report.root, report.error);
  return report;
}

Report QuillmarkTest::SaveAndRead(const std::string& name) {
  const std::string path = dir_.File(name);
  const i32 rc = q_.SaveSampleResult(path.c_str());
  EXPECT_EQ(rc, 0) << "saving " << path;
  Report r = ReadReport(path);
  EXPECT_TRUE(r.ok) << r.error;
  return r;
}

void QuillmarkTest::TimedSample(u32 id) {
  q_.BeginSample(id);
  Spin(20);
  q_.EndSample();
}

}  // namespace quillmark_test
