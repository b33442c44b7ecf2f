// Animation manager costs.
//   BundleLoad/MB: KinetCreateNetworkDefFromKNB's work on a bundle of that many megabytes (a rig,
//     a definition and client assets of 1 MB each), the definition dropped again outside the
//     timing. bytes_per_second is the bundle's size over the load; x_memcpy is the load's time
//     over that of one memcpy of the same bytes into memory already touched. Goal: x_memcpy
//     below 2 (the load is its copies).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "common/KNPlatform/KNPDebug.h"
#include "export/src/kinet_manager.h"
#include "kinet/krRegistry.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/network_builder.h"

namespace {

namespace ak = assetkit::network;
namespace kb = assetkit::bundle;
using Clock = std::chrono::steady_clock;

void Quiet(const char*, void*) {}

corvane::KinetManager& Manager() {
  static corvane::KinetManager* m = [] {
    KNP::setDebugSink(Quiet, nullptr);
    KR::initialiseRuntime();
    return corvane::KinetManager::Create();
  }();
  return *m;
}

std::vector<u8> MakeBundle(u32 megabytes) {
  ak::NetworkDesc d;
  ak::NodeDesc net;
  net.typeID = 9;
  net.name = "Network";
  net.deleteInstanceFn = 4;
  net.updateConnectionsFn = 2;
  d.nodes = {net};
  d.queueTables.assign(1, std::vector<u32>(74, 0));
  d.outputCPTables.assign(1, std::vector<u32>(74, 0));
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

}  // namespace

BENCHMARK_MAIN();
