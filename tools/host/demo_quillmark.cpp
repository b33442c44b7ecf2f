// Quillmark demo: the managed game brackets its functions with samples for 100 frames, saves
// the call tree as an XML report, and reads it back as the viewer would.
#include <tinyxml2.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base/types.h"
#include "platform/os/dynamic_library.h"
#include "tools/host/host.h"

namespace {

struct QuillmarkExports {
  void (*InitProfilerLibrary)();
  void (*UninitProfilerLibrary)();
  void (*AddFuncIdName)(const char*, u32);
  void (*StartProfiling)(i32);
  void (*StopProfiling)(i32);
  i32 (*SaveSampleResult)(const char*);
  void (*BeginSample)(u32);
  void (*EndSample)();
  void (*BeginSample2)(u32);
  void (*EndSample2)();
};

void Work(int microseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  while (std::chrono::steady_clock::now() < until) {
  }
}

enum : u32 { kFrame = 1, kUpdate, kAnimate, kPhysics, kRender, kCull, kDraw, kAudio };

void RunFrame(const QuillmarkExports& q) {
  q.BeginSample(kFrame);
  q.BeginSample(kUpdate);
  q.BeginSample(kAnimate);
  Work(30);
  q.EndSample();
  q.BeginSample(kPhysics);
  Work(50);
  q.EndSample();
  q.EndSample();
  q.BeginSample(kRender);
  q.BeginSample(kCull);
  Work(20);
  q.EndSample();
  for (int batch = 0; batch < 3; ++batch) {
    q.BeginSample(kDraw);
    Work(10);
    q.EndSample();
  }
  q.EndSample();
  q.BeginSample2(kAudio);  // recorded only while profiling
  Work(5);
  q.EndSample2();
  q.EndSample();
}

struct Node {
  std::string name;
  double ms = 0.0;
  i64 count = 0;
  const tinyxml2::XMLElement* element = nullptr;
};

std::vector<Node> ChildrenOf(const tinyxml2::XMLElement* record) {
  std::vector<Node> out;
  const tinyxml2::XMLElement* children = record ? record->FirstChildElement("Children") : nullptr;
  for (const tinyxml2::XMLElement* c = children ? children->FirstChildElement("Record") : nullptr; c;
       c = c->NextSiblingElement("Record")) {
    Node n;
    n.name = c->Attribute("FunName") ? c->Attribute("FunName") : "?";
    n.ms = c->DoubleAttribute("AccTime");
    n.count = c->Int64Attribute("ExeCount");
    n.element = c;
    out.push_back(n);
  }
  return out;
}

const Node* Find(const std::vector<Node>& nodes, const char* name) {
  for (const Node& n : nodes) {
    if (n.name == name) return &n;
  }
  return nullptr;
}

void PrintTree(const tinyxml2::XMLElement* record, int depth) {
  for (const Node& n : ChildrenOf(record)) {
    std::printf("  %*s%-8s %4lld calls %9.3f ms (%.1f us per call)\n", 2 * depth, "", n.name.c_str(),
                static_cast<long long>(n.count), n.ms, n.count ? 1000.0 * n.ms / static_cast<double>(n.count) : 0.0);
    if (depth < 3) PrintTree(n.element, depth + 1);
  }
}

int RunQuillmarkDemo(const host::HostContext& ctx) {
  using host::Check;
  int failures = 0;
  // The library writes Profiler.log into the current directory when it is loaded.
  char cwd[PATH_MAX];
  const std::string path = std::filesystem::absolute(ctx.LibraryPath("Quillmark")).string();
  if (!getcwd(cwd, sizeof cwd) || chdir(ctx.tempDir.c_str()) != 0) return 1;
  os::DynamicLibrary lib;
  const bool loaded = lib.Open(path);
  if (chdir(cwd) != 0) return 1;
  if (!Check(loaded, "libQuillmark loaded")) {
    std::printf("  %s\n", lib.Error().c_str());
    return 1;
  }
  QuillmarkExports q{};
  q.InitProfilerLibrary = lib.Function<void (*)()>("InitProfilerLibrary");
  q.UninitProfilerLibrary = lib.Function<void (*)()>("UninitProfilerLibrary");
  q.AddFuncIdName = lib.Function<void (*)(const char*, u32)>("AddFuncIdName");
  q.StartProfiling = lib.Function<void (*)(i32)>("StartProfiling");
  q.StopProfiling = lib.Function<void (*)(i32)>("StopProfiling");
  q.SaveSampleResult = lib.Function<i32 (*)(const char*)>("SaveSampleResult");
  q.BeginSample = lib.Function<void (*)(u32)>("BeginSample");
  q.EndSample = lib.Function<void (*)()>("EndSample");
  q.BeginSample2 = lib.Function<void (*)(u32)>("BeginSample2");
  q.EndSample2 = lib.Function<void (*)()>("EndSample2");
  const bool resolved = q.InitProfilerLibrary && q.UninitProfilerLibrary && q.AddFuncIdName && q.StartProfiling &&
                        q.StopProfiling && q.SaveSampleResult && q.BeginSample && q.EndSample && q.BeginSample2 &&
                        q.EndSample2 && lib.Symbol("StartProfiling2") && lib.Symbol("StopProfiling2");
  if (!Check(resolved, "all twelve exports found")) return 1;

  q.InitProfilerLibrary();  // names are registered after an initialise
  const char* names[] = {nullptr, "Frame", "Update", "Animate", "Physics", "Render", "Cull", "Draw", "Audio"};
  for (u32 id = kFrame; id <= kAudio; ++id) q.AddFuncIdName(names[id], id);

  RunFrame(q);  // before profiling: builds the tree, counts nothing
  q.StartProfiling(0);
  for (int frame = 0; frame < 100; ++frame) RunFrame(q);
  q.StopProfiling(100);

  const std::string report = ctx.tempDir + "quillmark_profile.xml";
  const i32 saved = q.SaveSampleResult(report.c_str());
  std::printf("  SaveSampleResult(%s) = %d\n", report.c_str(), saved);
  failures += !Check(saved == 0, "report saved");

  tinyxml2::XMLDocument doc;
  failures += !Check(doc.LoadFile(report.c_str()) == tinyxml2::XML_SUCCESS, "report read back with tinyxml2");
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!Check(root && std::string(root->Name()) == "Record", "one root Record")) return 1;
  const i64 frames = root->Int64Attribute("ExeCount");
  const double totalMs = root->DoubleAttribute("AccTime");
  std::printf("  %s: %lld frames, %.3f ms profiled\n", root->Attribute("FunName"), static_cast<long long>(frames),
              totalMs);
  PrintTree(root, 1);

  std::vector<Node> top = ChildrenOf(root);
  const Node* frame = Find(top, "Frame");
  failures += !Check(frames == 100, "root counts the 100 frames profiled");
  failures += !Check(frame && frame->count == 100 && frame->ms <= totalMs, "Frame: 100 calls within the profiled time");
  if (frame) {
    std::vector<Node> inFrame = ChildrenOf(frame->element);
    const Node* update = Find(inFrame, "Update");
    const Node* render = Find(inFrame, "Render");
    const Node* audio = Find(inFrame, "Audio");
    failures += !Check(update && render && update->count == 100 && render->count == 100, "Update and Render: 100 calls each");
    failures += !Check(audio && audio->count == 100, "Audio (second family) counted only while profiling");
    if (update && render) {
      failures += !Check(update->ms + render->ms <= frame->ms, "children's time within their parent's");
      const std::vector<Node> inRender = ChildrenOf(render->element);
      const Node* draw = Find(inRender, "Draw");
      failures += !Check(draw && draw->count == 300, "Draw: 3 calls a frame");
    }
  }

  q.UninitProfilerLibrary();
  lib.Close();  // the unload writes the last line before closing the log
  std::ifstream log(ctx.tempDir + "Profiler.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  std::printf("  Profiler.log (%zu lines):\n", lines.size());
  for (const std::string& line : lines) std::printf("    %s\n", line.c_str());
  failures += !Check(!lines.empty() && lines.back().find("[DEBUG]: PerformanceAnalysis::Uninit") != std::string::npos,
                     "log ends with the shut-down line");
  return failures == 0 ? 0 : 1;
}

}  // namespace

HOST_DEMO("quillmark", 40, RunQuillmarkDemo);
