// The call tree, the two families of sample calls, start and stop, and Profiler.log, through
// the exports of the built library.
#include <elf.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/quillmark/quillmark_fixture.h"

namespace quillmark_test {
namespace {

using Exports = QuillmarkTest;

std::string InitLine(unsigned long tid) { return "PerformanceAnalysis::Init main_tid: " + std::to_string(tid); }

// The library is loaded at run time, after the process's static thread-local room was laid
// out: a library marked as needing static TLS room (initial-exec thread-locals) may fail to
// load once that room is used up, so it carries no such mark.
TEST(QuillmarkLibrary, NeedsNoStaticThreadLocalRoom) {
  std::ifstream file(QUILLMARK_PATH, std::ios::binary);
  ASSERT_TRUE(file) << QUILLMARK_PATH;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
  bool sawDynamic = false;
  for (u32 i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr program;
    const size_t at = header.e_phoff + size_t{i} * header.e_phentsize;
    ASSERT_LE(at + sizeof program, bytes.size());
    std::memcpy(&program, bytes.data() + at, sizeof program);
    if (program.p_type != PT_DYNAMIC) continue;
    sawDynamic = true;
    for (size_t d = program.p_offset; d + sizeof(Elf64_Dyn) <= program.p_offset + program.p_filesz; d += sizeof(Elf64_Dyn)) {
      ASSERT_LE(d + sizeof(Elf64_Dyn), bytes.size());
      Elf64_Dyn entry;
      std::memcpy(&entry, bytes.data() + d, sizeof entry);
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_FLAGS) {
        EXPECT_EQ(entry.d_un.d_val & DF_STATIC_TLS, 0u);
      }
    }
  }
  EXPECT_TRUE(sawDynamic);
}

TEST_F(Exports, LoadInitialisesOnTheLoadingThreadAndUnloadLogsBeforeClosing) {
  // The loading thread is the main thread without any InitProfilerLibrary.
  q_.StartProfiling(0);
  TimedSample(7);
  q_.StopProfiling(1);
  Report r = SaveAndRead();
  ASSERT_EQ(r.root.children.size(), 1u);
  EXPECT_EQ(r.root.children[0].funName, "7");

  Unload();
  std::vector<LogLine> log = ReadLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front().level, "DEBUG");
  EXPECT_EQ(log.front().message, InitLine(OsThreadId()));
  EXPECT_EQ(log.back().level, "DEBUG");
  EXPECT_EQ(log.back().message, "PerformanceAnalysis::Uninit");
}

TEST_F(Exports, ControlCallsWriteTheirLogLines) {
  const std::string file = dir_.File("r.xml");
  q_.InitProfilerLibrary();
  q_.StartProfiling(100);
  q_.StopProfiling(130);
  q_.StartProfiling2(-5);
  q_.StopProfiling2(7);
  q_.StopProfiling(8);
  EXPECT_EQ(q_.SaveSampleResult(file.c_str()), 0);
  q_.UninitProfilerLibrary();
  EXPECT_EQ(q_.SaveSampleResult(file.c_str()), -1);
  q_.AddFuncIdName("Update", 1);  // no line
  q_.BeginSample(1);              // no line
  Unload();

  const std::string tid = std::to_string(OsThreadId());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"DEBUG", "PerformanceAnalysis::Init main_tid: " + tid},
      {"DEBUG", "InitProfilerLibrary"},
      {"DEBUG", "PerformanceAnalysis::Init main_tid: " + tid},
      {"DEBUG", "StartProfiling frame: 100"},
      {"DEBUG", "StopProfiling frame: 130"},
      {"DEBUG", "StartProfiling2 frame: -5"},
      {"DEBUG", "StopProfiling2 frame: 7"},
      {"DEBUG", "StopProfiling frame: 8"},
      {"ERROR", "PerformanceAnalysis::Start not called."},
      {"DEBUG", "SaveSampleResult filename: " + file},
      {"DEBUG", "UninitProfilerLibrary"},
      {"DEBUG", "PerformanceAnalysis::Uninit"},
      {"DEBUG", "SaveSampleResult filename: " + file},
      {"ERROR", "SaveProfilerResult failed: PerformanceAnalysis not inited."},
      // The unload runs the shut-down step once more.
      {"DEBUG", "PerformanceAnalysis::Uninit"},
  };
  std::vector<LogLine> log = ReadLog();
  ASSERT_EQ(log.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log[i].level, expected[i].first) << "line " << i;
    EXPECT_EQ(log[i].message, expected[i].second) << "line " << i;
  }
}

TEST_F(Exports, LongLogMessagesAreCutToTheirBuffer) {
  const std::string longName = dir_.File(std::string(600, 'n') + ".xml");
  EXPECT_EQ(q_.SaveSampleResult(longName.c_str()), 4);  // the name is too long to open
  std::vector<LogLine> log = ReadLog();
  ASSERT_EQ(log.size(), 3u);
  const std::string full = "SaveSampleResult filename: " + longName;
  EXPECT_EQ(log[1].message, full.substr(0, 255));
  EXPECT_EQ(log[2].level, "ERROR");
  EXPECT_EQ(log[2].message.size(), 255u);
  EXPECT_EQ(log[2].message.rfind("SaveSampleResult failed: ", 0), 0u) << log[2].message;
}

TEST_F(Exports, SamplesFromOtherThreadsAreIgnored) {
  q_.StartProfiling(0);
  q_.BeginSample(1);
  std::thread other([this] {
    q_.BeginSample(5);
    Spin(20);
    q_.EndSample();
    q_.BeginSample2(6);
    Spin(20);
    q_.EndSample2();
    q_.EndSample();  // must not close the main thread's open sample
    q_.EndSample2();
  });
  other.join();
  Spin(20);
  q_.EndSample();
  q_.StopProfiling(1);

  Report r = SaveAndRead();
  ASSERT_EQ(r.root.children.size(), 1u);
  const ReportRecord& one = r.root.children[0];
  EXPECT_EQ(one.funName, "1");
  EXPECT_EQ(one.exeCount, 1);
  EXPECT_FALSE(one.hasChildrenElement);
}

TEST_F(Exports, OtherThreadsSamplingMeanwhileTouchNothing) {
  // Run under ThreadSanitizer: the other thread may only read the main thread's id.
  std::atomic<bool> stop{false};
  std::thread other([this, &stop] {
    while (!stop.load(std::memory_order_acquire)) {
      q_.BeginSample(50);
      q_.BeginSample2(51);
      q_.EndSample2();
      q_.EndSample();
      q_.EndSample();
    }
  });
  for (int round = 0; round < 50; ++round) {
    q_.StartProfiling(round);
    q_.BeginSample(1);
    q_.BeginSample2(2);
    q_.EndSample2();
    q_.EndSample();
    q_.StopProfiling(round + 1);
    if (round % 10 == 0) q_.InitProfilerLibrary();
  }
  stop.store(true, std::memory_order_release);
  other.join();
  Report r = SaveAndRead();
  EXPECT_FALSE(r.root.Child("50"));
  EXPECT_FALSE(r.root.Child("51"));
}

TEST_F(Exports, FirstFamilyBuildsTheTreeAlwaysAndCountsOnlyWhileActive) {
  // Not active: the record exists (the root gets a Children element) but counts nothing.
  TimedSample(5);
  TimedSample(5);
  Report idle = SaveAndRead("idle.xml");
  EXPECT_TRUE(idle.root.hasChildrenElement);
  EXPECT_TRUE(idle.root.children.empty());

  q_.StartProfiling(0);
  TimedSample(5);
  TimedSample(5);
  q_.StopProfiling(1);
  Report active = SaveAndRead("active.xml");
  ASSERT_EQ(active.root.children.size(), 1u);
  EXPECT_EQ(active.root.children[0].funName, "5");
  EXPECT_EQ(active.root.children[0].exeCount, 2);
}

TEST_F(Exports, SecondFamilyDoesNothingUnlessActive) {
  q_.BeginSample2(5);
  Spin(20);
  q_.EndSample2();
  Report idle = SaveAndRead("idle.xml");
  EXPECT_FALSE(idle.root.hasChildrenElement);  // no record was made

  q_.StartProfiling2(0);
  q_.BeginSample2(5);
  q_.BeginSample2(6);
  Spin(20);
  q_.EndSample2();
  Spin(20);
  q_.EndSample2();
  q_.StopProfiling2(1);
  Report active = SaveAndRead("active.xml");
  ASSERT_EQ(active.root.children.size(), 1u);
  const ReportRecord& five = active.root.children[0];
  EXPECT_EQ(five.funName, "5");
  EXPECT_EQ(five.exeCount, 1);
  ASSERT_EQ(five.children.size(), 1u);
  EXPECT_EQ(five.children[0].funName, "6");
  EXPECT_EQ(five.children[0].exeCount, 1);
}

TEST_F(Exports, SameIdUnderTwoParentsGivesTwoRecords) {
  q_.StartProfiling(0);
  q_.BeginSample(1);
  TimedSample(3);
  q_.EndSample();
  q_.BeginSample(2);
  TimedSample(3);
  TimedSample(3);
  q_.EndSample();
  q_.StopProfiling(1);

  Report r = SaveAndRead();
  ASSERT_EQ(r.root.children.size(), 2u);
  const ReportRecord* one = r.root.Child("1");
  const ReportRecord* two = r.root.Child("2");
  ASSERT_TRUE(one && two);
  ASSERT_EQ(one->children.size(), 1u);
  ASSERT_EQ(two->children.size(), 1u);
  EXPECT_EQ(one->children[0].funName, "3");
  EXPECT_EQ(one->children[0].exeCount, 1);
  EXPECT_EQ(two->children[0].funName, "3");
  EXPECT_EQ(two->children[0].exeCount, 2);
}

TEST_F(Exports, StopGivesTheRootTheFramesProfiled) {
  struct Row {
    i32 start, stop;
    i64 frames;
  };
  const Row rows[] = {
      {100, 130, 30},
      {100, 100, 0},
      {100, 90, 0},  // a stop before the start frame counts nothing, not a wrapped count
      {-5, 5, 10},
      {INT_MIN, INT_MAX, static_cast<i64>(INT_MAX) - INT_MIN},
      {INT_MAX, INT_MIN, 0},
  };
  for (const Row& row : rows) {
    q_.StartProfiling(row.start);
    q_.StopProfiling(row.stop);
    Report r = SaveAndRead();
    EXPECT_EQ(r.root.exeCount, row.frames) << row.start << " -> " << row.stop;
    EXPECT_GE(r.root.accTime, 0.0);
  }
}

TEST_F(Exports, SecondStopLogsAnErrorAndChangesNothing) {
  q_.StartProfiling(10);
  TimedSample(1);
  q_.StopProfiling(20);
  const std::string before = ReadFile((SaveAndRead("a.xml"), dir_.File("a.xml")));
  q_.StopProfiling(40);
  const std::string after = ReadFile((SaveAndRead("b.xml"), dir_.File("b.xml")));
  EXPECT_EQ(before, after);

  std::vector<LogLine> log = ReadLog();
  int errors = 0;
  for (const LogLine& l : log) errors += l.level == "ERROR";
  EXPECT_EQ(errors, 1);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].message, "PerformanceAnalysis::Start not called.");
  EXPECT_EQ(log[log.size() - 2].level, "ERROR");
}

TEST_F(Exports, EndsWithNothingOpenDoNothing) {
  q_.EndSample();
  q_.StartProfiling(0);
  q_.EndSample();
  q_.EndSample2();
  TimedSample(1);
  q_.EndSample();  // more ends than begins: the root is not closed
  q_.EndSample2();
  TimedSample(2);  // still goes under the root
  Report during = SaveAndRead("during.xml");
  EXPECT_EQ(during.root.exeCount, 0);
  EXPECT_EQ(during.root.accTime, 0.0);
  ASSERT_EQ(during.root.children.size(), 2u);
  EXPECT_TRUE(during.root.Child("1") && during.root.Child("2"));
  q_.StopProfiling(3);
  Report after = SaveAndRead("after.xml");
  EXPECT_EQ(after.root.exeCount, 3);
}

TEST_F(Exports, StartZeroesTheNumbersButKeepsTheRecords) {
  q_.StartProfiling(0);
  q_.BeginSample(1);
  TimedSample(2);
  Spin(20);
  q_.EndSample();
  q_.StopProfiling(1);
  Report first = SaveAndRead("first.xml");
  ASSERT_TRUE(first.root.Child("1"));
  EXPECT_EQ(first.root.Child("1")->exeCount, 1);

  // Profiling again without samples: both records stay, with zero numbers (so not written).
  q_.StartProfiling(1);
  q_.StopProfiling(2);
  Report empty = SaveAndRead("empty.xml");
  EXPECT_TRUE(empty.root.hasChildrenElement);
  EXPECT_TRUE(empty.root.children.empty());

  // Counting starts from zero again; record 2 still exists under 1 (an empty Children).
  q_.StartProfiling(2);
  TimedSample(1);
  q_.StopProfiling(3);
  Report again = SaveAndRead("again.xml");
  const ReportRecord* one = again.root.Child("1");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->exeCount, 1);
  EXPECT_TRUE(one->hasChildrenElement);
  EXPECT_TRUE(one->children.empty());
}

TEST_F(Exports, StopProfiling2ClosesOpenSamplesAndStopDoesNot) {
  q_.StartProfiling2(0);
  q_.BeginSample(1);
  q_.StopProfiling2(1);  // 1 is closed: the next sample starts at the root
  q_.StartProfiling(1);
  TimedSample(2);
  q_.BeginSample(3);
  q_.StopProfiling(2);  // 3 stays open: the next sample goes under it
  Report closed = SaveAndRead("closed.xml");
  ASSERT_TRUE(closed.root.Child("2"));
  EXPECT_EQ(closed.root.Child("2")->exeCount, 1);
  q_.StartProfiling(2);
  TimedSample(4);
  Spin(20);
  q_.EndSample();  // closes 3
  q_.StopProfiling(3);

  Report r = SaveAndRead();
  const ReportRecord* three = r.root.Child("3");
  ASSERT_TRUE(three);
  ASSERT_EQ(three->children.size(), 1u);
  EXPECT_EQ(three->children[0].funName, "4");
  EXPECT_FALSE(r.root.Child("4"));
}

TEST_F(Exports, ReinitialisingKeepsTheTreeButEmptiesTheNames) {
  q_.AddFuncIdName("Old", 1);
  q_.AddFuncIdName("Update", 1);  // replaces
  q_.AddFuncIdName(nullptr, 2);   // ignored
  q_.StartProfiling(0);
  TimedSample(1);
  TimedSample(2);
  q_.StopProfiling(1);
  Report named = SaveAndRead("named.xml");
  EXPECT_TRUE(named.root.Child("Update"));
  EXPECT_TRUE(named.root.Child("2"));

  q_.InitProfilerLibrary();
  Report unnamed = SaveAndRead("unnamed.xml");
  ASSERT_TRUE(unnamed.root.Child("1"));
  EXPECT_EQ(unnamed.root.Child("1")->exeCount, 1);
  EXPECT_EQ(unnamed.root.exeCount, 1);
}

TEST_F(Exports, InitOnAnotherThreadMakesThatThreadTheMainThread) {
  const std::string path = dir_.File("worker.xml");
  i32 saved = -2;
  std::thread worker([&] {
    q_.InitProfilerLibrary();
    q_.StartProfiling(0);
    TimedSample(8);
    q_.StopProfiling(1);
    saved = q_.SaveSampleResult(path.c_str());
  });
  worker.join();
  ASSERT_EQ(saved, 0);
  TimedSample(9);  // this thread no longer records
  EXPECT_EQ(q_.SaveSampleResult(dir_.File("here.xml").c_str()), -1);  // nor saves
  Report r = ReadReport(path);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.root.children.size(), 1u);
  EXPECT_EQ(r.root.children[0].funName, "8");
}

// Each call that reads or changes the tree, made on another thread, logs its own line and one
// error line and does nothing.
TEST_F(Exports, TreeCallsOffTheMainThreadLogAnErrorAndDoNothing) {
  q_.StartProfiling(0);
  TimedSample(1);
  const std::string path = dir_.File("other.xml");
  const struct {
    const char* call;
    std::function<void()> run;
    std::string line;
  } rows[] = {
      {"StartProfiling", [&] { q_.StartProfiling(5); }, "StartProfiling frame: 5"},
      {"StartProfiling2", [&] { q_.StartProfiling2(5); }, "StartProfiling2 frame: 5"},
      {"StopProfiling", [&] { q_.StopProfiling(9); }, "StopProfiling frame: 9"},
      {"StopProfiling2", [&] { q_.StopProfiling2(9); }, "StopProfiling2 frame: 9"},
      {"SaveSampleResult", [&] { EXPECT_EQ(q_.SaveSampleResult(path.c_str()), -1); }, "SaveSampleResult filename: " + path},
      {"UninitProfilerLibrary", [&] { q_.UninitProfilerLibrary(); }, "UninitProfilerLibrary"},
  };
  const std::string mainTid = std::to_string(OsThreadId());
  for (const auto& row : rows) {
    const size_t before = ReadLog().size();
    std::thread other(row.run);
    other.join();
    std::vector<LogLine> log = ReadLog();
    ASSERT_EQ(log.size(), before + 2) << row.call;
    EXPECT_EQ(log[before].level, "DEBUG") << row.call;
    EXPECT_EQ(log[before].message, row.line) << row.call;
    EXPECT_EQ(log[before + 1].level, "ERROR") << row.call;
    EXPECT_EQ(log[before + 1].message.rfind(std::string(row.call) + " ignored: called on thread ", 0), 0u)
        << log[before + 1].message;
    EXPECT_NE(log[before + 1].message.find("not on the main thread " + mainTid), std::string::npos)
        << log[before + 1].message;
  }
  EXPECT_FALSE(std::ifstream(path).good());
  // Still initialised, still profiling from frame 0, and the sample's numbers were not zeroed.
  TimedSample(1);
  q_.StopProfiling(4);
  Report r = SaveAndRead();
  EXPECT_EQ(r.root.exeCount, 4);
  ASSERT_NE(r.root.Child("1"), nullptr);
  EXPECT_EQ(r.root.Child("1")->exeCount, 2);
}

// Run under ThreadSanitizer: saving and naming on another thread while the main thread adds
// records and saves must not touch the tree off the main thread.
TEST_F(Exports, SavingOnAnotherThreadWhileTheMainThreadSamplesIsRefused) {
  const std::string path = dir_.File("raced.xml");
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::thread other([&] {
    for (u32 i = 0; !stop.load(std::memory_order_acquire); ++i) {
      if (q_.SaveSampleResult(path.c_str()) == -1) refused.fetch_add(1, std::memory_order_relaxed);
      q_.AddFuncIdName("named", 100000 + i % 64);
    }
  });
  q_.StartProfiling(0);
  for (u32 id = 1; id <= 20000 || (refused.load(std::memory_order_relaxed) < 20 && id < 2000000); ++id) {
    q_.BeginSample(id % 2 ? id : 1);  // new paths: the children tables grow
    q_.BeginSample(id);
    q_.EndSample();
    q_.EndSample();
    if (id % 5000 == 0) {
      EXPECT_EQ(q_.SaveSampleResult(dir_.File("main.xml").c_str()), 0);
    }
  }
  stop.store(true, std::memory_order_release);
  other.join();
  q_.StopProfiling(1);
  EXPECT_GE(refused.load(), 20);
  EXPECT_FALSE(std::ifstream(path).good());
  SaveAndRead();
}

TEST_F(Exports, UninitFreesTheTreeAndIgnoresSamplesUntilInit) {
  q_.StartProfiling(0);
  q_.BeginSample(1);
  q_.UninitProfilerLibrary();
  q_.BeginSample(2);
  q_.EndSample();
  q_.StartProfiling(1);  // not initialised: nothing
  q_.StopProfiling(2);
  EXPECT_EQ(q_.SaveSampleResult(dir_.File("none.xml").c_str()), -1);

  q_.InitProfilerLibrary();
  Report fresh = SaveAndRead();
  EXPECT_FALSE(fresh.root.hasChildrenElement);
  EXPECT_EQ(fresh.root.exeCount, 0);

  std::vector<LogLine> log = ReadLog();
  int errors = 0;
  for (const LogLine& l : log) errors += l.level == "ERROR";
  EXPECT_EQ(errors, 2);  // the stop without a start and the save while not initialised
}

}  // namespace
}  // namespace quillmark_test
