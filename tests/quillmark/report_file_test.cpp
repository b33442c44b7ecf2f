// A report is written beside its target and put in its place only when complete: a full disk
// or a process killed while saving leaves the previous report whole.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "profiler/performance_analysis.h"
#include "tests/support/library_under_test.h"
#include "tests/support/write_faults.h"

namespace quillmark {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(directory)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

size_t ErrorLines(const std::string& logPath) {
  std::istringstream in(ReadFile(logPath));
  size_t errors = 0;
  for (std::string line; std::getline(in, line);) errors += line.find("[ERROR]") != std::string::npos;
  return errors;
}

void Spin(int ns) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
  while (std::chrono::steady_clock::now() < until) {
  }
}

class ReportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.Open(dir_.File("Profiler.log").c_str());
    profiler_.Init();
    Profile(1);
    ASSERT_EQ(profiler_.SaveSampleResult(report_.c_str()), 0);
    previous_ = ReadFile(report_);
    // Several buffers' worth, so that a write can stop in the middle of the file.
    ASSERT_GT(previous_.size(), 200000u);
    Profile(2);  // a save now would write different numbers
  }
  void TearDown() override { os::SetFileWriteFunctionForTesting(nullptr); }

  // Samples of 3000 named functions, each long enough to be reported.
  void Profile(i32 frames) {
    for (u32 id = 1; id <= 3000; ++id) {
      profiler_.AddFuncIdName(id, ("SomeSystem::SomeRatherLongFunctionName_" + std::to_string(id)).c_str());
    }
    profiler_.Start(0);
    for (u32 id = 1; id <= 3000; ++id) {
      profiler_.BeginOnMainThread(id);
      Spin(300);
      profiler_.EndOnMainThread();
    }
    profiler_.Stop(frames);
  }

  testsupport::TempDir dir_;
  ProfilerLog log_;
  PerformanceAnalysis profiler_{log_};
  const std::string report_ = dir_.File("report.xml");
  std::string previous_;
};

TEST_F(ReportFile, FullDiskFailsWithOneErrorAndKeepsThePreviousReport) {
  // No byte, one byte, and past the first buffer of the file.
  for (const size_t room : {size_t{0}, size_t{1}, size_t{70000}}) {
    const size_t errorsBefore = ErrorLines(dir_.File("Profiler.log"));
    {
      testsupport::DiskFullAfter full(room);
      EXPECT_EQ(profiler_.SaveSampleResult(report_.c_str()), tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED) << room;
    }
    EXPECT_EQ(ErrorLines(dir_.File("Profiler.log")), errorsBefore + 1) << room;
    EXPECT_EQ(ReadFile(report_), previous_) << room;
    EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"Profiler.log", "report.xml"})) << room;
  }
  // With room again, the new report replaces the old one whole.
  ASSERT_EQ(profiler_.SaveSampleResult(report_.c_str()), 0);
  const std::string replaced = ReadFile(report_);
  EXPECT_NE(replaced, previous_);
  tinyxml2::XMLDocument doc;
  EXPECT_EQ(doc.Parse(replaced.c_str(), replaced.size()), tinyxml2::XML_SUCCESS);
}

TEST_F(ReportFile, ProcessKilledWhileSavingLeavesThePreviousReportWhole) {
  for (const size_t written : {size_t{0}, size_t{100000}}) {
    ASSERT_TRUE(testsupport::KillWhileWriting(written, [&] { profiler_.SaveSampleResult(report_.c_str()); }))
        << written;
    EXPECT_EQ(ReadFile(report_), previous_) << written;
    // What the killed process left is its one temporary, which the next save reuses.
    EXPECT_EQ(ReadFile(report_ + ".tmp").size(), written);
  }
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"Profiler.log", "report.xml", "report.xml.tmp"}));
  ASSERT_EQ(profiler_.SaveSampleResult(report_.c_str()), 0);
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"Profiler.log", "report.xml"}));
  tinyxml2::XMLDocument doc;
  EXPECT_EQ(doc.LoadFile(report_.c_str()), tinyxml2::XML_SUCCESS);
  EXPECT_NE(ReadFile(report_), previous_);
}

}  // namespace
}  // namespace quillmark
