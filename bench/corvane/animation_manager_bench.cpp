// Animation manager costs.
//   BundleLoad/MB: KinetCreateNetworkDefFromKNB's work on a bundle of that many megabytes (a rig,
//     a definition and client assets of 1 MB each), the definition dropped again outside the
//     timing. bytes_per_second is the bundle's size over the load; x_memcpy is the load's time
//     over that of one memcpy of the same bytes into memory already touched. Goal: x_memcpy
//     below 2 (the load is its copies).
//   SchedulerFrame/characters: one game frame for that many instances of a small stand-in
//     definition: per instance a control-parameter write and the enqueue, the post-update hook
//     that kicks the workers, the wait for them, and per instance an event fetch. ns_manager is
//     the main thread's time in the manager and scheduler calls per character, the wait for the
//     workers left out; eval_us is the frame's evaluation (kick to all workers done) in
//     microseconds. allocs_per_frame counts general-heap allocations (operator new) per frame
//     after warm-up. Goals: ns_manager below 1000 at 1,000 characters; allocs_per_frame 0.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "common/KNPlatform/KNPDebug.h"
#include "core/scheduler/update_scheduler.h"
#include "export/src/kinet_manager.h"
#include "export/src/network.h"
#include "kinet/krRegistry.h"
#include "tests/corvane/manager/network_node_bundle.h"
#include "tests/support/counting_new.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/network_builder.h"
#include "tools/kinet_standins/kinet_standins.h"

namespace {

namespace ak = assetkit::network;
namespace kb = assetkit::bundle;
using Clock = std::chrono::steady_clock;

void Quiet(const char*, void*) {}

corvane::KinetManager& Manager() {
  static corvane::KinetManager* m = [] {
    KNP::setDebugSink(Quiet, nullptr);
    KR::initialiseRuntime();
    kinetstandins::registerStandIns();
    return corvane::KinetManager::Create();
  }();
  return *m;
}

std::vector<u8> MakeBundle(u32 megabytes) {
  const ak::NetworkDesc d = managertest::NetworkNodeDesc();
  ak::RigDesc rig;
  rig.parents = {0xFFFFFFFFu, 0};
  rig.boneNames = {"root", "hips"};
  kb::BundleDesc b;
  kb::EntryDesc e;
  e.type = kb::kTypeRig;
  e.id = 0x100;
  e.data = ak::Rig(rig);
  b.entries.push_back(e);
  e.type = kb::kTypeNetworkDef;
  e.id = 0x200;
  e.data = ak::NetworkDef(d);
  b.entries.push_back(e);
  for (u32 i = 0; i < megabytes; ++i) {
    e.type = kb::kTypeFirstClient;
    e.id = 0x300 + i;
    e.data.assign(1u << 20, static_cast<u8>(i));
    b.entries.push_back(e);
  }
  return kb::Bundle(b);
}

void BundleLoad(benchmark::State& state) {
  corvane::KinetManager& m = Manager();
  const u32 mb = static_cast<u32>(state.range(0));
  ak::AlignedBlob blob(MakeBundle(mb));
  std::unique_ptr<u8[]> target(new u8[blob.size()]);
  std::memset(target.get(), 1, blob.size());
  double loadSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const u32 id = m.CreateNetworkDefFromKNB("Bench", blob.data(), static_cast<u32>(blob.size()));
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(id);
    state.PauseTiming();
    if (id == 0) state.SkipWithError("bundle refused");
    // Drops the definition: a pending id names it, and releasing that id takes it away.
    const i32 pending = m.GetPendingNetworkId("Bench", 0, 0);
    m.IncRefNetworkName("Bench");
    i32 sets[1];
    m.IncRefDepends(id, 0, sets, 1);
    m.ReleasePendingNetwork("Bench", 0, pending);
    const auto c0 = Clock::now();
    std::memcpy(target.get(), blob.data(), blob.size());
    const auto c1 = Clock::now();
    benchmark::DoNotOptimize(target.get());
    state.ResumeTiming();
    loadSeconds += std::chrono::duration<double>(t1 - t0).count();
    copySeconds += std::chrono::duration<double>(c1 - c0).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(blob.size()));
  state.counters["x_memcpy"] = copySeconds > 0 ? loadSeconds / copySeconds : 0;
  state.SetLabel("goal: x_memcpy < 2");
}
BENCHMARK(BundleLoad)->ArgName("MB")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// A rig of four bones and a stand-in tree whose emitter node is the control parameter "Bits".
std::vector<u8> MakeCrowdBundle(u32* cpNode) {
  ak::NetworkDesc d = kinetstandins::standInTree(kinetstandins::registerStandIns(), 3, /*emitter=*/true);
  *cpNode = static_cast<u32>(d.nodes.size() - 2);
  d.nodes[*cpNode].name = "ControlParameters|Bits";
  ak::RigDesc rig;
  for (u32 i = 0; i < 4; ++i) {
    rig.parents.push_back(i == 0 ? 0xFFFFFFFFu : i - 1);
    rig.boneNames.push_back(std::string(1, 'j') + static_cast<char>('0' + i));
  }
  kb::BundleDesc b;
  kb::EntryDesc e;
  e.type = kb::kTypeRig;
  e.id = kinetstandins::kRigObjectID;
  e.data = ak::Rig(rig);
  b.entries.push_back(e);
  e.type = kb::kTypeNetworkDef;
  e.id = 0x500;
  e.data = ak::NetworkDef(d);
  b.entries.push_back(e);
  return kb::Bundle(b);
}

void SchedulerFrame(benchmark::State& state) {
  corvane::KinetManager& m = Manager();
  corvane::UpdateScheduler& s = corvane::GetUpdateScheduler();
  s.RestartThread();
  const u32 count = static_cast<u32>(state.range(0));
  u32 cpNode = 0;
  ak::AlignedBlob blob(MakeCrowdBundle(&cpNode));
  const i32 keeper = m.GetPendingNetworkId("Crowd", 0, 0);
  if (m.CreateNetworkDefFromKNB("Crowd", blob.data(), static_cast<u32>(blob.size())) == 0) {
    state.SkipWithError("bundle refused");
    return;
  }
  std::vector<i32> ids(count);
  std::vector<corvane::KinetNetwork*> networks(count);
  for (u32 i = 0; i < count; ++i) {
    ids[i] = m.CreateNetwork("Crowd", 0, m.GetPendingNetworkId("Crowd", 0, 0));
    networks[i] = m.GetNetwork(ids[i]);
    if (!networks[i]) {
      state.SkipWithError("instance not made");
      return;
    }
    m.SetQueryEvent(ids[i], 0.0f, 0);
  }
  const i32 cp = m.GetControlParamId(ids[0], "Bits");
  u8 records[8 * 24];
  i32 frame = 0;
  double managerSeconds = 0, evalSeconds = 0;
  u64 events = 0;
  auto runFrame = [&] {
    const auto t0 = Clock::now();
    for (u32 i = 0; i < count; ++i) {
      m.SetIntControlParam(ids[i], cp, frame & 7);
      s.EnqueueNetwork(networks[i], 1.0f / 30);
    }
    s.PostUpdate(0);
    const auto t1 = Clock::now();
    s.WaitAll();
    const auto t2 = Clock::now();
    for (u32 i = 0; i < count; ++i) {
      const i32 n = m.GetQueuedEvents(ids[i], 8, records);
      if (n > 0) events += static_cast<u64>(n);
    }
    const auto t3 = Clock::now();
    ++frame;
    managerSeconds += std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count();
    evalSeconds += std::chrono::duration<double>(t2 - t1).count();
  };
  for (int i = 0; i < 8; ++i) runFrame();  // warm-up: queues, caches and fast heaps reach size
  managerSeconds = evalSeconds = 0;
  events = 0;
  const u32 updatesBefore = networks[0]->updateCount;
  const u64 newsBefore = testsupport::newCalls();
  for (auto _ : state) runFrame();
  const u64 news = testsupport::newCalls() - newsBefore;
  const u32 updates = networks[0]->updateCount - updatesBefore;
  for (i32 id : ids) m.ReleaseNetwork(id);
  m.ReleasePendingNetworkWithoutName(keeper);
  const double frames = static_cast<double>(state.iterations());
  if (updates != state.iterations()) state.SkipWithError("an instance was not updated every frame");
  state.counters["ns_manager"] = managerSeconds * 1e9 / frames / count;
  state.counters["eval_us"] = evalSeconds * 1e6 / frames;
  state.counters["allocs_per_frame"] = static_cast<double>(news) / frames;
  state.counters["events_per_frame"] = static_cast<double>(events) / frames;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  state.SetLabel("goals: ns_manager < 1000 at 1000, allocs_per_frame 0");
  if (news != 0) state.SkipWithError("general-heap allocation in the frame");
}
BENCHMARK(SchedulerFrame)->ArgName("characters")->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
