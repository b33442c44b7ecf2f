// Strand step cost: steps per second and time per node per step for chains of 16 to 4,096 nodes
// against 0, 8 and 64 colliders, with and without noise and shape matching, one thread; and the
// integration and link passes on their own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "strands/body.h"
#include "strands/body_access.h"
#include "strands/environment.h"
#include "strands/step.h"

namespace {

using namespace hollin;

struct Scene {
  BrindleBody* body = nullptr;
  BrindleEnvironment* env = nullptr;
  ~Scene() {
    DeleteBody(body);
    DeleteEnvironment(env);
  }
};

// A pinned chain along x with links, collisions and optional noise and shape matching.
void Build(Scene& s, int nodes, int colliders, bool noise, bool shape) {
  const u32 options = kOptionAttachments | kOptionLinks | kOptionCollisions | (shape ? kOptionShapeMatching : 0u);
  s.body = NewBody();
  InitializeBegin(s.body, nodes, nodes, 1, 0, 0, options);
  for (int i = 0; i < nodes; ++i) {
    const u16 n = AddNode(s.body);
    const float p[3] = {0.01f * i, 0.002f * std::sin(0.3f * i), 0.002f * std::cos(0.7f * i)};
    SetNodeVaryingFloat3(s.body, n, BrindlePositionAttribute, p);
    if (shape) SetNodeVaryingFloat3(s.body, n, BrindleLocalPositionAttribute, p);
    if (i) AddLink(s.body, u16(i - 1), n);
  }
  AddAttachment(s.body, 0);
  SetNodeUniformFloat(s.body, BrindleCollisionRadiusAttribute, 0.01f);
  InitializeEnd(s.body);

  s.env = NewEnvironment();
  const float g[4] = {0, -9.81f, 0, 0}, scale[4] = {1, 1, 1, 0};
  SetParameters(s.env, g, scale, 2.0f, noise ? 0.5f : 0.0f, 0.3f, 3.0f, 6.2831855f);
  // Colliders split between spheres, capsules and boxes, spread under the chain.
  std::vector<float> spheres, capsules, boxes;
  for (int c = 0; c < colliders; ++c) {
    const float x = 0.01f * nodes * (c + 0.5f) / colliders;
    switch (c % 3) {
      case 0: spheres.insert(spheres.end(), {x, -0.3f, 0, 0.05f}); break;
      case 1: capsules.insert(capsules.end(), {x, -0.4f, -0.1f, 0, 0, 0.2f, 0.03f}); break;
      default: boxes.insert(boxes.end(), {x, -0.5f, 0, 0, 0, 0.3826834f, 0.9238795f, 0.05f, 0.02f, 0.05f}); break;
    }
  }
  SetSpheres(s.env, spheres.data(), spheres.size() / 4);
  SetCapsules(s.env, capsules.data(), capsules.size() / 7);
  SetObbs(s.env, boxes.data(), boxes.size() / 10);
}

// Steps per second ("steps=72.7k/s": the library prints the "/s" of a rate) and the time per
// node and step ("time/node/step=19.6ns": an inverted rate prints seconds with a prefix).
void Report(benchmark::State& state, int nodes) {
  state.counters["steps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["time/node/step"] = benchmark::Counter(double(state.iterations()) * nodes,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: nodes, colliders, noise, shape matching.
void BM_Step(benchmark::State& state) {
  const int nodes = int(state.range(0));
  Scene s;
  Build(s, nodes, int(state.range(1)), state.range(2) != 0, state.range(3) != 0);
  BrindleEnvironment* envs[1] = {s.env};
  const BrindleStep step = MakeStep(1.0f / 60, envs, 1);
  for (auto _ : state) {
    SimulateStep(s.body, step);
    benchmark::DoNotOptimize(s.body->nodeArrays[0][0]);
  }
  Report(state, nodes);
}
BENCHMARK(BM_Step)
    ->ArgNames({"nodes", "colliders", "noise", "shape"})
    ->ArgsProduct({{16, 256, 4096}, {0, 8, 64}, {0, 1}, {0, 1}});

void BM_IntegratePositions(benchmark::State& state) {
  const int nodes = int(state.range(0));
  Scene s;
  Build(s, nodes, 0, false, false);
  BrindleEnvironment* envs[1] = {s.env};
  const BrindleStep step = MakeStep(1.0f / 60, envs, 1);
  for (auto _ : state) {
    IntegratePositions(s.body, step);
    benchmark::DoNotOptimize(s.body->nodeArrays[0][0]);
  }
  Report(state, nodes);
}
BENCHMARK(BM_IntegratePositions)->ArgName("nodes")->Arg(16)->Arg(256)->Arg(4096);

void BM_SolveLinkLengths(benchmark::State& state) {
  const int nodes = int(state.range(0));
  Scene s;
  Build(s, nodes, 0, false, false);
  for (auto _ : state) {
    SolveLinkLengths(s.body);
    benchmark::DoNotOptimize(s.body->nodeArrays[0][0]);
  }
  Report(state, nodes);
}
BENCHMARK(BM_SolveLinkLengths)->ArgName("nodes")->Arg(16)->Arg(256)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
