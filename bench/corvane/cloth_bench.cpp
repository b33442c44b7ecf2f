// Cloth kit step cost: ns per particle per substep for square sheets of 256 to 16k particles
// against 0, 8 and 32 spheres (half of them paired into capsules), one thread, beside Hollin's
// strand step on the same node and collider counts in the same run (a Hollin step is one
// substep); heap calls per step (every C heap call, the kit's allocator and the runtime's
// tracked memory included). Prints each goal with its ratio: cloth at most
// Hollin's ns per node, flat within 1.25x over the sizes, the cost per collider at most
// Hollin's, and no allocation per step.
//
// Dynamic bones: ns per bone per frame and per particle per substep for 1 to 100 bone sets of
// 8 to 64 bones (a chain each, on its own skeleton, 60 iterations a second at 30 frames a
// second, two capsules), beside Hollin's ns per node on chains of the same lengths; heap
// allocations per frame.
//
// Cloth actors: microseconds per actor frame for 1 to 64 characters, each a skeleton with a
// cloth mesh whose actor is built from a generated garment (two islands, 241 particles, two
// capsules), queued and run through the update scheduler's workers as the game's frame runs
// them; heap calls per steady frame. Frames of more than 20 queued skeletons are heavy
// frames, in which actors skin and upload without simulating.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "bench/goal.h"
#include "character/skeleton.h"
#include "character/skin_mesh.h"
#include "core/io/byte_stream.h"
#include "core/scheduler/update_scheduler.h"
#include "platform/cloth/cloth_kit.h"
#include "render/avatar_renderer.h"
#include "render/bone_texture.h"
#include "render/bone_texture_manager.h"
#include "secondary-motion/cloth_actor.h"
#include "secondary-motion/cloth_asset.h"
#include "secondary-motion/bone_set_data.h"
#include "secondary-motion/bone_set_registry.h"
#include "secondary-motion/dynamic_bone_set.h"
#include "secondary-motion/rigid_body_data.h"
#include "strands/body.h"
#include "strands/body_access.h"
#include "strands/environment.h"
#include "strands/step.h"
#include "tests/corvane/character/character_test_util.h"
#include "tests/support/counting_malloc.h"
#include "tests/support/counting_new.h"
#include "tools/assetkit/cloth/config_blobs.h"
#include "tools/assetkit/cloth/garment.h"

extern "C" void FinishWriteCompositeMatrixBuffer();

namespace {

class KitAllocator : public clothkit::AllocatorCallback {
 public:
  void* allocate(size_t size, const char*, const char*, int) override {
    calls.fetch_add(1, std::memory_order_relaxed);
    return std::aligned_alloc(16, (size + 15) / 16 * 16);
  }
  void deallocate(void* p) override { std::free(p); }
  std::atomic<u64> calls{0};
};
class QuietErrors : public clothkit::ErrorCallback {
 public:
  void reportError(int, const char*, const char*, int) override {}
};

KitAllocator gAllocator;
QuietErrors gErrors;
clothkit::Factory* Factory() {
  static clothkit::Factory* f = [] {
    clothkit::InitializeNvCloth(&gAllocator, &gErrors, nullptr, nullptr, 2);
    return clothkit::NvClothCreateFactoryCPU();
  }();
  return f;
}

// Heap calls so far: every C heap call where the C heap is counted (operator new and the kit's
// and the runtime's allocators all end there), else operator new's and the kit allocator's.
u64 HeapCalls() {
  return testsupport::kMallocCounted ? testsupport::mallocCalls() : testsupport::newCalls() + gAllocator.calls.load();
}

template <typename T>
clothkit::Range<const T> R(const std::vector<T>& v) {
  return {v.data(), v.data() + v.size()};
}

constexpr f32 kDt = 1.0f / 60.0f;
constexpr f32 kFrequency = 240.0f;  // 4 substeps a step

struct ClothScene {
  clothkit::Fabric* fabric = nullptr;
  clothkit::Cloth* cloth = nullptr;
  clothkit::Solver* solver = nullptr;
  ~ClothScene() {
    delete solver;
    delete cloth;
    if (fabric) fabric->decRefCount();
  }
};

void Build(ClothScene& s, int particles, int spheres) {
  assetkit::cloth::GarmentDesc d;
  d.columns = d.rows = static_cast<u32>(std::lround(std::sqrt(particles)));
  d.spacing = 2.0f;
  d.graphicSubdivision = 1;
  const assetkit::cloth::Garment g = assetkit::cloth::MakeGarment(d);
  std::vector<u32> phases, sets;
  for (const auto& p : g.fabric.phases) phases.push_back(p.setIndex);
  for (const auto& x : g.fabric.sets) sets.push_back(x.constraintEnd);
  clothkit::Factory* f = Factory();
  s.fabric = f->createFabric(g.particleCount(), R(phases), {}, R(sets), {}, R(g.fabric.restValues), {},
                             R(g.fabric.constraintIndices), R(g.fabric.tetherAnchors), R(g.fabric.tetherLengths),
                             R(g.physicsIndices), 0);
  const std::vector<f32> kp = g.KitParticles();
  const auto* p = reinterpret_cast<const clothkit::Vec4*>(kp.data());
  s.cloth = f->createCloth({p, p + g.particleCount()}, *s.fabric);
  s.cloth->setGravity({0, -980.0f, 0});
  s.cloth->setSolverFrequency(kFrequency);
  s.cloth->setDamping({0.1f, 0.1f, 0.1f});
  s.cloth->setFriction(0.2f);
  // Spheres spread under the sheet, the second half paired into capsules.
  const f32 width = (d.columns - 1) * d.spacing;
  std::vector<clothkit::Vec4> balls;
  std::vector<u32> pairs;
  for (int k = 0; k < spheres; ++k)
    balls.push_back({width * (k + 0.5f) / spheres, -8.0f, -width * 0.5f, width / (2.0f * spheres) + 2.0f});
  for (int k = spheres / 2; k + 1 < spheres; k += 2) pairs.insert(pairs.end(), {static_cast<u32>(k), static_cast<u32>(k + 1)});
  s.cloth->setSpheres(R(balls), 0, 0);
  s.cloth->setCapsules(R(pairs), 0, 0);
  s.solver = f->createSolver();
  s.solver->addCloth(s.cloth);
  // Let it fall onto the colliders before measuring.
  for (int i = 0; i < 30; ++i) {
    s.solver->beginSimulation(kDt);
    s.solver->simulateChunk(0);
    s.solver->endSimulation();
  }
}

void PerUnit(benchmark::State& state, const char* name, double units) {
  state.counters[name] = benchmark::Counter(units * static_cast<double>(state.iterations()),
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: particles, spheres.
void BM_ClothStep(benchmark::State& state) {
  const int particles = static_cast<int>(state.range(0));
  ClothScene s;
  Build(s, particles, static_cast<int>(state.range(1)));
  // Allocations of 30 steps, counted outside the timed loop (the framework allocates in it).
  const u64 before = HeapCalls();
  for (int i = 0; i < 30; ++i) {
    s.solver->beginSimulation(kDt);
    s.solver->simulateChunk(0);
    s.solver->endSimulation();
  }
  state.counters["allocs/step"] =
      static_cast<double>(HeapCalls() - before) / 30.0;
  for (auto _ : state) {
    s.solver->beginSimulation(kDt);
    s.solver->simulateChunk(0);
    s.solver->endSimulation();
    benchmark::DoNotOptimize(s.cloth->getCurrentParticles()[0]);
  }
  const u32 substeps = s.cloth->getLastIterationCount();
  PerUnit(state, "time/particle/substep", static_cast<double>(s.cloth->getNumParticles()) * substeps);
}
BENCHMARK(BM_ClothStep)->ArgNames({"particles", "spheres"})->ArgsProduct({{256, 1024, 4096, 16384}, {0, 8, 32}});

// Hollin on the same counts: a pinned chain with links and collisions, the colliders split
// between spheres, capsules and boxes as its own benchmark places them.
struct StrandScene {
  hollin::BrindleBody* body = nullptr;
  hollin::BrindleEnvironment* env = nullptr;
  ~StrandScene() {
    hollin::DeleteBody(body);
    hollin::DeleteEnvironment(env);
  }
};

void BM_HollinStep(benchmark::State& state) {
  using namespace hollin;
  const int nodes = static_cast<int>(state.range(0));
  const int colliders = static_cast<int>(state.range(1));
  StrandScene s;
  s.body = NewBody();
  InitializeBegin(s.body, nodes, nodes, 1, 0, 0, kOptionAttachments | kOptionLinks | kOptionCollisions);
  for (int i = 0; i < nodes; ++i) {
    const u16 n = AddNode(s.body);
    const float p[3] = {0.01f * i, 0.002f * std::sin(0.3f * i), 0.002f * std::cos(0.7f * i)};
    SetNodeVaryingFloat3(s.body, n, BrindlePositionAttribute, p);
    if (i) AddLink(s.body, u16(i - 1), n);
  }
  AddAttachment(s.body, 0);
  SetNodeUniformFloat(s.body, BrindleCollisionRadiusAttribute, 0.01f);
  InitializeEnd(s.body);
  s.env = NewEnvironment();
  const float g[4] = {0, -9.81f, 0, 0}, scale[4] = {1, 1, 1, 0};
  SetParameters(s.env, g, scale, 2.0f, 0.0f, 0.3f, 3.0f, 6.2831855f);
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
  BrindleEnvironment* envs[1] = {s.env};
  const BrindleStep step = MakeStep(kDt, envs, 1);
  for (auto _ : state) {
    SimulateStep(s.body, step);
    benchmark::DoNotOptimize(s.body->nodeArrays[0][0]);
  }
  PerUnit(state, "time/node/step", nodes);
}
BENCHMARK(BM_HollinStep)->ArgNames({"nodes", "colliders"})->ArgsProduct({{256, 1024, 4096, 16384}, {0, 8, 32}});
// Chains as long as the dynamic bone chains, with two colliders.
BENCHMARK(BM_HollinStep)->ArgNames({"nodes", "colliders"})->ArgsProduct({{8, 16, 32, 64}, {2}});

// One chain of dynamic bones on a skeleton that has the chain's bones as base bones (so only
// the virtual root is an extra bone), with two capsules on the skeleton under the chain.
struct BoneScene {
  BoneScene(int bones, const std::string& prefix) {
    std::vector<assetkit::character::BoneDesc> rig(3 + bones);
    rig[0].name = "root";
    rig[0].parent = -1;
    rig[1].name = "Bip01";
    rig[2].name = "Bip01_Pelvis";
    rig[2].parent = 1;
    rig[2].position[1] = 4.0f * bones;
    rig[2].position[2] = -12.0f;
    assetkit::cloth::BoneSetDataDesc chain = assetkit::cloth::BoneChain(prefix, static_cast<u32>(bones), 9999.0f, 0.1f,
                                                                        8.0f);
    chain.boneNames[0] = prefix + "Bone_Root";
    for (int i = 0; i < bones; ++i) {
      rig[3 + i].name = chain.boneNames[i];
      rig[3 + i].parent = i ? 2 + i : 1;
      rig[3 + i].position[1] = i ? 8.0f : 0.0f;
    }
    skeleton = std::make_unique<chartest::TestSkeleton>(rig);
    const std::vector<u8> blob = assetkit::cloth::BoneSetDataBlob(chain);
    corvane::ByteReader reader(blob.data(), blob.size());
    data.Read(reader);
    (*skeleton)->Update(0.0f);
    slot = (*skeleton)->AddBoneSetFromData(data, chartest::Intern("Bip01"));
    assetkit::cloth::RigidBodyDataDesc bodies;
    bodies.bones = {{"Bip01_Pelvis", -1, {}}, {"Bip01", -1, {}}};
    bodies.rigidBodies = {{0, 5.0f, 8.0f * bones, 0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                          {1, 3.0f, 10.0f, 0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
    const std::vector<u8> rb = assetkit::cloth::RigidBodyDataBlob(bodies);
    corvane::ByteReader rbReader(rb.data(), rb.size());
    colliders.Read(rbReader);
    (*skeleton)->GetBoneSet(slot, corvane::kBoneSetWithDynamicBones)->AddRigidBodyData(*skeleton->skeleton, colliders);
  }
  void Frame() { corvane::UpdateDynamicBoneSet(*skeleton->skeleton, slot, data, kDt); }
  const corvane::DynamicBoneSet& Bones() const {
    return *(*skeleton->skeleton).GetBoneSet(slot, corvane::kBoneSetWithDynamicBones)->dynamicBones;
  }
  std::unique_ptr<chartest::TestSkeleton> skeleton;
  corvane::BoneSetData data;
  corvane::RigidBodyData colliders;
  u32 slot = 0;
};

// Args: bones, sets.
void BM_DynamicBones(benchmark::State& state) {
  const int bones = static_cast<int>(state.range(0));
  const int sets = static_cast<int>(state.range(1));
  std::vector<std::unique_ptr<BoneScene>> scenes;
  for (int k = 0; k < sets; ++k) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "s%d_", k);
    scenes.push_back(std::make_unique<BoneScene>(bones, prefix));
  }
  // Allocations of 30 frames, outside the timed loop, once the chains hang.
  for (int i = 0; i < 30; ++i)
    for (auto& s : scenes) s->Frame();
  const u64 before = HeapCalls();
  for (int i = 0; i < 30; ++i)
    for (auto& s : scenes) s->Frame();
  state.counters["allocs/frame"] = static_cast<double>(HeapCalls() - before) / 30.0;
  for (auto _ : state) {
    for (auto& s : scenes) s->Frame();
    benchmark::DoNotOptimize(scenes[0]->Bones().positions[0]);
  }
  const corvane::DynamicBoneSet& d = scenes[0]->Bones();
  PerUnit(state, "time/bone/frame", static_cast<double>(bones) * sets);
  PerUnit(state, "time/particle/substep", static_cast<double>(d.particleCount) * d.iteration.count * sets);
}
BENCHMARK(BM_DynamicBones)->ArgNames({"bones", "sets"})->ArgsProduct({{8, 16, 32, 64}, {1, 10, 100}});


// A character as the game makes one: a skeleton, a cloth skin mesh drawn by a renderer over
// skin bone "root", and the mesh's cloth actor built from a generated garment with two capsule
// bodies, collision on and the simulated result written back.
struct ClothCharacter {
  ClothCharacter() : skeleton(assetkit::character::TreeRig(4)) {
    assetkit::cloth::GarmentDesc g;
    g.islandSizes = {{12, 10}, {11, 11}};
    g.graphicSubdivision = 1;
    assetkit::cloth::ClothAssetDesc d = assetkit::cloth::ClothAssetFromGarment(assetkit::cloth::MakeGarment(g));
    for (int k = 0; k < 2; ++k) {
      assetkit::cloth::RigidBodyDesc b;
      b.slot = 0, b.radius = 2.0f, b.length = 10.0f, b.flag = 0;
      d.rigidBodies.push_back(b);
    }
    assetkit::cloth::WriteSettings(assetkit::cloth::ClothSettingsDesc{}, d.simulationSettings);
    const std::vector<u8> blob = assetkit::cloth::ClothAssetBlob(d);
    corvane::ByteReader reader(blob.data(), blob.size());
    asset = std::make_unique<corvane::ClothAsset>();
    built = asset->Create(reader, true);
    const u32 root = static_cast<u32>(corvane::GetBoneNameDataBase().GetOrAddId("root"));
    const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    built = built && corvane::BoneTextureManager::Get().CreateTexture(1, texture);
    mesh->Init(root, identity, texture, 0, 1, 1, &root);
    corvane::InstallRendererDestroyHook();
    mesh->LinkRenderer(renderer.get());
    mesh->SetClothAsset(asset.get());
    const f32 on = 1.0f;
    std::memcpy(&control[corvane::kClothControlCollision], &on, sizeof on);
    std::memcpy(&control[corvane::kClothControlWriteBack], &on, sizeof on);
    built = built && mesh->CreateClothActor(actor.get(), settings, margin, control);
    mesh->BindToSkeleton(skeleton.skeleton.get());
  }
  ~ClothCharacter() {
    actor.reset();
    mesh.reset();
    corvane::BoneTextureManager::Get().ReleaseTexture(texture);
  }
  void Queue() {
    renderer->BeginFrame();
    corvane::GetUpdateScheduler().EnqueueSkeleton(skeleton.skeleton.get(), kDt);
  }
  chartest::TestSkeleton skeleton;
  bool built = false;
  corvane::BoneTexture texture;
  std::unique_ptr<corvane::ClothAsset> asset;
  std::unique_ptr<corvane::AvatarRenderer> renderer = std::make_unique<corvane::AvatarRenderer>();
  std::unique_ptr<corvane::SkinMesh> mesh = std::make_unique<corvane::SkinMesh>();
  std::unique_ptr<corvane::ClothActor> actor = std::make_unique<corvane::ClothActor>();
  f32 settings[36] = {};
  f32 margin[2] = {};
  u32 control[corvane::kClothControlWords] = {};
};

// One frame of every character: queue, post, wait for the workers, rotate the buffers.
void ActorFrame(std::vector<std::unique_ptr<ClothCharacter>>& characters) {
  corvane::UpdateScheduler& s = corvane::GetUpdateScheduler();
  for (auto& c : characters) c->Queue();
  s.PostUpdate(0);
  s.WaitAll();
  FinishWriteCompositeMatrixBuffer();
}

// Args: actors.
void BM_ClothActorFrame(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  corvane::GetUpdateScheduler().RestartThread();
  std::vector<std::unique_ptr<ClothCharacter>> characters;
  for (int i = 0; i < count; ++i) characters.push_back(std::make_unique<ClothCharacter>());
  for (auto& c : characters)
    if (!c->built) {
      state.SkipWithError("cloth character not built");
      return;
    }
  // Allocations of 30 steady frames after 30 that settle, outside the timed loop.
  for (int i = 0; i < 30; ++i) ActorFrame(characters);
  const u64 before = HeapCalls();
  for (int i = 0; i < 30; ++i) ActorFrame(characters);
  const double allocs = static_cast<double>(HeapCalls() - before) / 30.0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) ActorFrame(characters);
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  state.counters["allocs/frame"] = allocs;
  state.counters["us/actor/frame"] = state.iterations() ? us / (static_cast<double>(state.iterations()) * count) : 0.0;
  state.SetLabel(count > 20 ? "heavy frame: skinned and uploaded, not simulated" : "simulated");
  characters.clear();
}
BENCHMARK(BM_ClothActorFrame)->ArgName("actors")->Arg(1)->Arg(4)->Arg(16)->Arg(20)->Arg(64)->UseRealTime();

class GoalReporter : public benchmark::ConsoleReporter {
 public:
  GoalReporter() : ConsoleReporter(isatty(1) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.run_name.function_name;
      const std::string args = r.run_name.args;
      if (name.rfind("BM_ClothActorFrame", 0) == 0) {
        auto us = r.counters.find("us/actor/frame");
        auto a = r.counters.find("allocs/frame");
        if (us != r.counters.end() && a != r.counters.end()) actors_[args] = {us->second.value, a->second.value};
        continue;
      }
      if (name.rfind("BM_DynamicBones", 0) == 0) {
        if (auto it = r.counters.find("time/particle/substep"); it != r.counters.end()) bones_[args] = it->second.value * 1e9;
        if (auto it = r.counters.find("time/bone/frame"); it != r.counters.end()) boneFrames_[args] = it->second.value * 1e9;
        if (auto a = r.counters.find("allocs/frame"); a != r.counters.end()) boneAllocs_ = std::max(boneAllocs_, a->second.value);
        ConsoleReporter::ReportRuns(runs);
        return;
      }
      if (auto it = r.counters.find("time/particle/substep"); it != r.counters.end()) {
        cloth_[args] = it->second.value * 1e9;
        if (auto a = r.counters.find("allocs/step"); a != r.counters.end()) allocs_ = std::max(allocs_, a->second.value);
      }
      if (auto it = r.counters.find("time/node/step"); it != r.counters.end()) hollin_[Translate(args)] = it->second.value * 1e9;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintGoals() const {
    using bench::Goal;
    using bench::GoalText;
    std::printf("\nCloth ns per particle per substep against Hollin's ns per node per step (this run):\n");
    for (const auto& [args, ns] : cloth_) {
      auto h = hollin_.find(args);
      if (h == hollin_.end()) continue;
      const Goal g{"ns", false, h->second, h->second, "Hollin's step, this run"};
      std::printf("  %s: %s\n", args.c_str(), GoalText(g, ns).c_str());
    }
    for (const char* spheres : {"0", "8", "32"}) {
      double lo = 1e30, hi = 0;
      for (const auto& [args, ns] : cloth_)
        if (args.substr(args.rfind(':') + 1) == spheres) lo = std::min(lo, ns), hi = std::max(hi, ns);
      if (hi > 0) {
        const Goal g{"x (slowest / fastest size)", false, 1.25, 0, nullptr};
        std::printf("  flat over 256-16k particles, %s spheres: %s\n", spheres, GoalText(g, hi / lo).c_str());
      }
    }
    for (const char* size : {"256", "1024", "4096", "16384"}) {
      const std::string base = std::string("particles:") + size + "/spheres:";
      auto c0 = cloth_.find(base + "0"), c32 = cloth_.find(base + "32");
      auto h0 = hollin_.find(base + "0"), h32 = hollin_.find(base + "32");
      if (c0 == cloth_.end() || c32 == cloth_.end() || h0 == hollin_.end() || h32 == hollin_.end()) continue;
      const double c = (c32->second - c0->second) / 32, h = (h32->second - h0->second) / 32;
      const Goal g{"ns per collider", false, h, h, "Hollin's, this run"};
      std::printf("  per collider at %s particles: %s\n", size, GoalText(g, c).c_str());
    }
    const Goal none{"allocations", false, 0, 0, nullptr};
    std::printf("  allocations per step: %s\n", GoalText(none, allocs_).c_str());
    std::printf("\nCloth actors through the scheduler (us per actor frame; more than 20 queued: heavy frames):\n");
    for (const auto& [args, v] : actors_)
      std::printf("  %s: %.2f us per actor frame, allocations per steady frame %s\n", args.c_str(), v.first,
                  GoalText(none, v.second).c_str());
    std::printf("\nDynamic bones ns per particle per substep against Hollin's ns per node on a chain as long (this run):\n");
    for (const auto& [args, ns] : bones_) {
      const std::string count = args.substr(6, args.find('/') - 6);  // "bones:N/sets:M"
      auto h = hollin_.find("particles:" + count + "/spheres:2");
      auto f = boneFrames_.find(args);
      if (h == hollin_.end() || f == boneFrames_.end()) continue;
      const Goal g{"ns", false, h->second, h->second, "Hollin's step, this run"};
      std::printf("  %s: %.2f ns per bone per frame; per particle per substep %s\n", args.c_str(), f->second,
                  GoalText(g, ns).c_str());
    }
    std::printf("  allocations per frame: %s\n", GoalText(none, boneAllocs_).c_str());
  }

 private:
  // Hollin's "nodes:N/colliders:C" as the cloth's "particles:N/spheres:C".
  static std::string Translate(const std::string& args) {
    std::string out = args;
    if (auto p = out.find("nodes:"); p != std::string::npos) out.replace(p, 6, "particles:");
    if (auto p = out.find("colliders:"); p != std::string::npos) out.replace(p, 10, "spheres:");
    return out;
  }
  std::map<std::string, double> cloth_, hollin_, bones_, boneFrames_;
  std::map<std::string, std::pair<double, double>> actors_;  // us per actor frame, allocations
  double allocs_ = 0, boneAllocs_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  benchmark::Shutdown();
  return 0;
}
