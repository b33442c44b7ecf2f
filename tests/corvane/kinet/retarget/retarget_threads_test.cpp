// Retarget solves on several workers at once, each with its own solver, in a fresh process: the
// first use of the fast-slerp table and of the manager's character happens on the workers.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kinet/krCharacterControllerInterface.h"
#include "retarget_test_util.h"

namespace {

using namespace retarget_test;

TEST(RetargetThreads, WorkersSolveTheirOwnSolversAndShareTheStaticTables) {
  KNP::Memory::init();
  kit::RetargetMappingDesc sd = plainMapping(sourceIndices(), 1.0f), td = plainMapping(targetIndices(), 2.0f);
  td.joints[6].rotationWeight = 0.5f;  // a bind-pose blend: the slerp table is read
  Mapping sm(sd), tm(td);
  ASSERT_NE(sm.m, nullptr);
  ASSERT_NE(tm.m, nullptr);
  const Rig src = sourceRig(), tgt = targetRig();
  const Stats stats(kit::RetargetStatsCovering(kEntries, 9));
  constexpr int kWorkers = 4;
  std::vector<int> ok(kWorkers, 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      State state(stats);
      Buffer in(9), out(9);
      Rng rng(u32(w + 1));
      for (u32 i = 0; i < 9; ++i) {
        const kit::Vec4 q = rng.rotation();
        in.rot(i) = {q.x, q.y, q.z, q.w};
      }
      f32 rays[4][4];
      const f32 start[3] = {0, 1, 0}, delta[3] = {0, -2, 0};
      const bool miss = !KR::NullCharacterController::instance().castRay(start, delta, rays, nullptr);
      if (state.h.m_attribData &&
          KR::Retarget::prepare(state.solver(), *sm.m, 9, src.hierarchy(), *tm.m, 9, tgt.hierarchy()) ==
              KR::Retarget::PrepareResult::kOk)
        for (int frame = 0; frame < 50; ++frame)
          ok[w] += KR::Retarget::retarget(state.solver(), *in.b, *out.b, &KNP::HeapAllocator::instance()) && miss;
    });
  for (std::thread& t : workers) t.join();
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(ok[w], 50) << w;
}

}  // namespace
