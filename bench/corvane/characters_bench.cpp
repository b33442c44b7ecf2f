// Characters: the skeleton update, composite matrices and CPU skinning per bone or vertex at
// 67 and 200 bones, and whole frames of 1 to 1,000 characters through the scheduler.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/goal.h"
#include "character/bone_map.h"
#include "character/bone_name_database.h"
#include "character/skeleton.h"
#include "character/skin_mesh.h"
#include "character/skinning_kernels.h"
#include "core/log/log.h"
#include "plugin/pools/native_pools.h"
#include "core/scheduler/update_scheduler.h"
#include "render/bone_texture.h"
#include "render/bone_texture_manager.h"
#include "platform/os/thread.h"
#include "tools/assetkit/character/skin_writer.h"

using namespace corvane;
namespace ak = assetkit::character;

namespace {

// Equal names get equal ids from the shared database, so the ids a mesh is given match those of
// the skeleton it binds to.
i32 Intern(const std::string& n) { return GetBoneNameDataBase().GetOrAddId(n.c_str()); }

// Passes the first 68 entries of kBodyBoneNames, so that table must hold at least 68.
std::vector<ak::BoneDesc> Rig(u32 bones) {
  return ak::BodyRig(bones, std::vector<std::string>(kBodyBoneNames, kBodyBoneNames + 68));
}

// Copies no bone data: the result points into m's arrays, so m must stay alive and its arrays must
// not be resized while those pointers are in use. The casts need the arrays to be laid out as
// BoneTransform and Vector4.
SkeletonInit InitOf(ak::SkeletonMemory& m) {
  SkeletonInit in;
  in.boneCount = m.boneCount;
  in.nameIds = m.nameIds.data();
  in.bindTransforms = reinterpret_cast<const BoneTransform*>(m.bindTransforms.data());
  in.parents = m.parents.data();
  in.avatarType = m.avatarType;
  in.localTransforms = reinterpret_cast<BoneTransform*>(m.localTransforms.data());
  in.localScales = reinterpret_cast<Vector4*>(m.localScales.data());
  in.engineTransforms = reinterpret_cast<BoneTransform*>(m.engineTransforms.data());
  in.modelTransforms = reinterpret_cast<BoneTransform*>(m.modelTransforms.data());
  in.standardBoneIndices = m.standardBoneIndices.data();
  in.parentIndices = m.parentIndices.data();
  in.topOrder = m.topOrder.data();
  in.bindPose = reinterpret_cast<BoneTransform*>(m.bindPose.data());
  return in;
}

// A skeleton in a pool slot with one skin mesh over all its bones.
struct Character {
  // Needs at least two bones, because ids[0] below is the name id of bone 1.
  explicit Character(u32 bones) : rig(Rig(bones)), memory(ak::MakeSkeletonMemory(rig, 0, Intern)) {
    skeletonHandle = GetSkeletonPool().Create();
    skeleton = GetSkeletonPool().Find(skeletonHandle);
    skeleton->Init(InitOf(memory));
    // Bone 0 is left out of the skin, so a 67-bone rig gives 66 entries and a 200-bone rig 199.
    // skinBones and ids stay parallel, one entry per bone.
    for (u32 b = 1; b < bones; ++b) {
      skinBones.push_back(b);
      ids.push_back(static_cast<u32>(memory.nameIds[b]));
    }
    bind = ak::BindMatricesFor(rig, skinBones);
    textureHandle = GetBoneTexturePool().Create();
    texture = GetBoneTexturePool().Find(textureHandle);
    // The texture and the mesh must get the same capped count: 66 for 67 bones, but 128 for 200,
    // where the ids past the first 128 go unused.
    BoneTextureManager::Get().CreateTexture(std::min<u32>(bones - 1, 128), *texture);
    meshHandle = GetSkinMeshPool().Create();
    mesh = GetSkinMeshPool().Find(meshHandle);
    mesh->Init(ids[0], bind.data(), *texture, textureHandle, std::min<u32>(bones - 1, 128), 0, ids.data());
    mesh->BindToSkeleton(skeleton);
  }
  // Undoes the constructor in reverse. ReleaseTexture reads *texture, so it has to run before the
  // pool slot holding that texture is released.
  ~Character() {
    GetSkinMeshPool().Release(meshHandle);
    BoneTextureManager::Get().ReleaseTexture(*texture);
    GetBoneTexturePool().Release(textureHandle);
    GetSkeletonPool().Release(skeletonHandle);
  }
  // rig must stay declared before memory, since members are initialised in declaration order and
  // memory is built from rig.
  std::vector<ak::BoneDesc> rig;
  ak::SkeletonMemory memory;
  std::vector<u32> skinBones, ids;
  std::vector<f32> bind;
  // The handles own the pool slots, and the pointers below only borrow them. A copied Character
  // would release the same slots twice, so the frame benchmark keeps each one in a unique_ptr.
  NativeHandle skeletonHandle, textureHandle, meshHandle;
  Skeleton* skeleton;
  BoneTexture* texture;
  SkinMesh* mesh;
};

// Stores seconds per unit: the rate is units over time, then inverted. For example, 67 bones over
// 1,000 iterations in 0.67 ms is 1e8 bones a second, reported as 10 ns. Call it after the timed
// loop, when iterations() has its final count.
void PerUnit(benchmark::State& state, const char* name, double units) {
  state.counters[name] =
      benchmark::Counter(units * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_UpdateSkeleton(benchmark::State& state) {
  const u32 bones = static_cast<u32>(state.range(0));
  Character c(bones);
  const f32 offset[12] = {0, 0, 0, 0, 0, 0, 0.01f, 0, 1, 1, 1, 1};
  const u32 bone[1] = {3};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The push is repeated inside the timed loop, so its cost is part of time_per_bone.
    c.skeleton->PushFrameBoneOffsetBuffer(offset, bone, 1);
    c.skeleton->Update(0.016f);
    benchmark::DoNotOptimize(c.memory.engineTransforms.data());
  }
  PerUnit(state, "time_per_bone", bones);
  // Goal at 67 bones, on one thread, beside the peer's local-to-model (a given number measured
  // on the reference machine; the peer is not run here).
  static const bench::Goal kGoal{"ns/bone", false, 6.2, 6.16, "local-to-model"};
  // The 200-bone row keeps its counter but gets no goal label. The iteration check avoids a
  // division by zero.
  if (bones == 67 && state.iterations() > 0) {
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    bench::LabelGoal(state, "", kGoal, ns / (static_cast<double>(state.iterations()) * bones));
  }
}
BENCHMARK(BM_UpdateSkeleton)->ArgName("bones")->Arg(67)->Arg(200);

void BM_CompositeMatrices(benchmark::State& state) {
  const u32 bones = static_cast<u32>(state.range(0));
  Character c(bones);
  // One untimed update computes the pose first; the loop then reads the same pose every time.
  c.skeleton->Update(0.016f);
  for (auto _ : state) {
    c.mesh->UpdateCompositeMatrices(*c.skeleton);
    benchmark::ClobberMemory();
  }
  // Divides by the mesh's own bone count, which the cap makes smaller than the rig's at 200 bones.
  PerUnit(state, "time_per_bone", c.mesh->boneCount);
}
BENCHMARK(BM_CompositeMatrices)->ArgName("bones")->Arg(67)->Arg(200);

void BM_SkinVertices(benchmark::State& state) {
  const u32 bones = static_cast<u32>(state.range(0)), vertices = 4096;
  // A fixed seed gives the same input on every run.
  std::mt19937 rng(1);
  std::uniform_real_distribution<f32> u(-1, 1);
  std::vector<f32> matrices(16 * bones), positions(4 * vertices), normals(4 * vertices), weights(4 * vertices);
  std::vector<u16> indices(4 * vertices);
  for (f32& m : matrices) m = u(rng);
  for (u32 i = 0; i < 4 * vertices; ++i) {
    positions[i] = u(rng);
    normals[i] = u(rng);
    // Four influences of 0.25 add up to a weight of 1 per vertex.
    weights[i] = 0.25f;
    // The modulo keeps each index inside the matrix array, which has 16 floats for each of the
    // bones.
    indices[i] = static_cast<u16>(rng() % bones);
  }
  SkinVertexInput in{positions.data(), normals.data(), weights.data(), indices.data(), vertices, matrices.data(), bones};
  std::vector<f32> outP(4 * vertices), outN(4 * vertices);
  for (auto _ : state) {
    SkinVertexRange(in, 0, static_cast<i32>(vertices), outP.data(), outN.data(), false);
    benchmark::ClobberMemory();
  }
  PerUnit(state, "time_per_vertex", vertices);
}
BENCHMARK(BM_SkinVertices)->ArgName("bones")->Arg(67)->Arg(200);

void BM_FrameThroughScheduler(benchmark::State& state) {
  const u32 count = static_cast<u32>(state.range(0));
  UpdateScheduler& s = GetUpdateScheduler();
  s.RestartThread();
  std::vector<std::unique_ptr<Character>> characters;
  for (u32 i = 0; i < count; ++i) characters.push_back(std::make_unique<Character>(67));
  for (auto _ : state) {
    for (auto& c : characters) s.EnqueueSkeleton(c->skeleton, 0.016f);
    s.KickFrameUpdate();
    // Waiting inside the loop puts the workers' time into the measurement and keeps the next frame
    // from queuing skeletons that are still being updated. It also means no update is pending when
    // the characters are destroyed.
    s.WaitAll();
  }
  PerUnit(state, "time_per_character", count);
  characters.clear();
}
// Wall time is needed here because the main thread's CPU time would miss the work done on the
// workers.
BENCHMARK(BM_FrameThroughScheduler)->ArgName("characters")->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();

class FrameReporter : public benchmark::ConsoleReporter {
 public:
  FrameReporter() : ConsoleReporter(isatty(1) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      // Only the scheduler benchmark sets this counter, so its name picks out the frame rows and
      // must match the one given to PerUnit there. The value is in seconds and is kept in
      // nanoseconds.
      if (auto it = r.counters.find("time_per_character"); it != r.counters.end())
        frame_.push_back({name, it->second.value * 1e9});
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintScaling() const {
    // A ratio needs at least two rows. The first row recorded is the base, which is the single
    // character when the registered order runs from 1 upward: 2,000 ns there and 500 ns at 100
    // characters prints 0.25 x.
    if (frame_.size() < 2) return;
    std::printf("\nFrames through the scheduler:\n");
    for (const auto& [name, ns] : frame_)
      std::printf("  %s: %.0f ns per character, %.2f x the single character\n", name.c_str(), ns,
                  ns / frame_.front().second);
  }

 private:
  std::vector<std::pair<std::string, double>> frame_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The bench's thread plays the main thread.
  SetMainThreadId(os::CurrentThreadId());
  FrameReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Has to follow the run, since ReportRuns collects the rows while the benchmarks execute.
  reporter.PrintScaling();
  benchmark::Shutdown();
  return 0;
}
