#pragma once
// Loads libQuillmark.so with the working directory in a fresh temporary directory, so that its
// "Profiler.log" lands there, and reads back the log and the XML reports.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/base/types.h"
#include "tests/support/library_under_test.h"

namespace quillmark_test {

struct QuillmarkApi {
  void (*InitProfilerLibrary)() = nullptr;
  void (*UninitProfilerLibrary)() = nullptr;
  void (*AddFuncIdName)(const char*, u32) = nullptr;
  void (*StartProfiling)(i32) = nullptr;
  void (*StopProfiling)(i32) = nullptr;
  void (*StartProfiling2)(i32) = nullptr;
  void (*StopProfiling2)(i32) = nullptr;
  i32 (*SaveSampleResult)(const char*) = nullptr;
  void (*BeginSample)(u32) = nullptr;
  void (*EndSample)() = nullptr;
  void (*BeginSample2)(u32) = nullptr;
  void (*EndSample2)() = nullptr;
};

struct LogLine {
  std::string level;
  std::string message;
};

// One "Record" element read back.
struct ReportRecord {
  std::string funName;
  std::string accTimeText;
  std::string exeCountText;
  double accTime = 0.0;
  i64 exeCount = 0;
  std::vector<std::string> attributeNames;  // in document order
  bool hasChildrenElement = false;
  std::vector<ReportRecord> children;
  const ReportRecord* Child(const std::string& name) const;
};

struct Report {
  bool ok = false;
  std::string error;
  std::string firstLine;
  ReportRecord root;
};

class QuillmarkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // dlclose: runs the library's unload step.
  void Unload();
  // Every line of Profiler.log; fails the test on a line not in the log's format.
  std::vector<LogLine> ReadLog() const;
  // Saves a report into the temporary directory and reads it back with tinyxml2.
  Report SaveAndRead(const std::string& name = "report.xml");
  static Report ReadReport(const std::string& path);
  static std::string ReadFile(const std::string& path);

  // One timed sample of the given id, long enough (>= 20 us) to pass the report's filter.
  void TimedSample(u32 id);

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::LibraryUnderTest> lib_;
  QuillmarkApi q_;
  std::string previousDirectory_;
};

// Busy-waits at least the given number of microseconds.
void Spin(int microseconds);
// The calling thread's OS id.
unsigned long OsThreadId();

}  // namespace quillmark_test
