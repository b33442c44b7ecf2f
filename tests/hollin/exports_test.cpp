// The strand library through its exports, loaded as the game loads it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/library_under_test.h"

namespace {

using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Resolves the exports by name while an Api is being built. Members initialise in declaration
// order, so lib has to stay first: the pointers below it call lib.Get.
struct Api {
  testsupport::LibraryUnderTest lib{HOLLIN_PATH};
// The signature comes in as __VA_ARGS__ because its commas would otherwise split it into several
// macro arguments. HOLLIN_FN(AddNode, u16(void*)) declares a pointer AddNode and looks up
// Nox_BrindleBody_AddNode. The lookup goes by name, so the signatures written here have to be kept
// equal to the library's by hand.
#define HOLLIN_FN(name, ...) std::add_pointer_t<__VA_ARGS__> name = lib.Get<std::add_pointer_t<__VA_ARGS__>>("Nox_BrindleBody_" #name)
// The Env prefix on the member keeps the environment's New, Delete and Visualize apart from the
// body's.
#define HOLLIN_ENV(name, ...) \
  std::add_pointer_t<__VA_ARGS__> Env##name = lib.Get<std::add_pointer_t<__VA_ARGS__>>("Nox_BrindleEnvironment_" #name)
  HOLLIN_FN(New, void*());
  HOLLIN_FN(Delete, void(void*));
  HOLLIN_FN(InitializeBegin, void(void*, u64, u64, u64, u32, u32, u32));
  HOLLIN_FN(InitializeEnd, void(void*));
  HOLLIN_FN(AddNode, u16(void*));
  HOLLIN_FN(AddLink, u32(void*, u16, u16));
  HOLLIN_FN(AddAttachment, void(void*, u16));
  HOLLIN_FN(SetNodeLongRangeAttachment, void(void*, u16, u16, float));
  HOLLIN_FN(GetNodeUniformFloat, float(void*, int));
  HOLLIN_FN(SetNodeUniformFloat, void(void*, int, float));
  HOLLIN_FN(GetLinkUniformFloat, float(void*, int));
  HOLLIN_FN(SetLinkUniformFloat, void(void*, int, float));
  HOLLIN_FN(GetNodeVaryingFloat, float(void*, u16, int));
  HOLLIN_FN(SetNodeVaryingFloat, void(void*, u16, int, float));
  HOLLIN_FN(GetNodeVaryingFloat3, void(void*, u16, int, float*));
  HOLLIN_FN(SetNodeVaryingFloat3, void(void*, u16, int, const float*));
  HOLLIN_FN(GetNodeVaryingUnitQuaternion, void(void*, u16, int, float*));
  HOLLIN_FN(SetNodeVaryingUnitQuaternion, void(void*, u16, int, const float*));
  HOLLIN_FN(GetAllNodesVaryingFloat, void(void*, int, float*));
  HOLLIN_FN(SetAllNodesVaryingFloat, void(void*, int, const float*));
  HOLLIN_FN(GetAllNodesVaryingFloat3, void(void*, int, float*));
  HOLLIN_FN(SetAllNodesVaryingFloat3, void(void*, int, const float*));
  HOLLIN_FN(GetAllNodesVaryingUnitQuaternion, void(void*, int, float*));
  HOLLIN_FN(SetAllNodesVaryingUnitQuaternion, void(void*, int, const float*));
  HOLLIN_FN(GetLinkVaryingFloat, float(void*, u32, int));
  HOLLIN_FN(SetLinkVaryingFloat, void(void*, u32, int, float));
  HOLLIN_FN(Simulate, void(void*, float, void* const*, u64));
  HOLLIN_FN(Visualize, u64(void*, float*, u64));
  HOLLIN_FN(Capture, void(void*, float, void* const*, u64, const char*));
  HOLLIN_ENV(New, void*());
  HOLLIN_ENV(Delete, void(void*));
  HOLLIN_ENV(SetParameters, void(void*, const float*, const float*, float, float, float, float, float));
  HOLLIN_ENV(SetSpheres, void(void*, const float*, u64));
  HOLLIN_ENV(SetCapsules, void(void*, const float*, u64));
  HOLLIN_ENV(SetObbs, void(void*, const float*, u64));
  HOLLIN_ENV(Visualize, u64(void*, float*, u64));
#undef HOLLIN_FN
#undef HOLLIN_ENV
};

// Property numbers passed to the exports. Nodes and links are numbered separately: kRestLength and
// kLengthRestitution go to link calls, the others to node calls.
constexpr int kPosition = 0, kPrevious = 1, kCollisionRadius = 6, kOrientation = 7, kRestLength = 2,
              kLengthRestitution = 3;
constexpr u32 kAttach = 0x1, kLinks = 0x2, kCollide = 0x10, kOrient = 0x20;

TEST(HollinExports, AllThirtySixResolve) {
  Api api;
  ASSERT_TRUE(api.lib.loaded()) << api.lib.error();
  const void* fns[] = {
      (void*)api.New, (void*)api.Delete, (void*)api.InitializeBegin, (void*)api.InitializeEnd, (void*)api.AddNode,
      (void*)api.AddLink, (void*)api.AddAttachment, (void*)api.SetNodeLongRangeAttachment,
      (void*)api.GetNodeUniformFloat, (void*)api.SetNodeUniformFloat, (void*)api.GetLinkUniformFloat,
      (void*)api.SetLinkUniformFloat, (void*)api.GetNodeVaryingFloat, (void*)api.SetNodeVaryingFloat,
      (void*)api.GetNodeVaryingFloat3, (void*)api.SetNodeVaryingFloat3, (void*)api.GetNodeVaryingUnitQuaternion,
      (void*)api.SetNodeVaryingUnitQuaternion, (void*)api.GetAllNodesVaryingFloat, (void*)api.SetAllNodesVaryingFloat,
      (void*)api.GetAllNodesVaryingFloat3, (void*)api.SetAllNodesVaryingFloat3,
      (void*)api.GetAllNodesVaryingUnitQuaternion, (void*)api.SetAllNodesVaryingUnitQuaternion,
      (void*)api.GetLinkVaryingFloat, (void*)api.SetLinkVaryingFloat, (void*)api.Simulate, (void*)api.Visualize,
      (void*)api.Capture, (void*)api.EnvNew, (void*)api.EnvDelete, (void*)api.EnvSetParameters,
      (void*)api.EnvSetSpheres, (void*)api.EnvSetCapsules, (void*)api.EnvSetObbs, (void*)api.EnvVisualize};
  // Ties the list to the count in the test's name: 29 body functions and 7 environment functions.
  // A new HOLLIN_FN entry does not join the list by itself.
  static_assert(sizeof fns / sizeof fns[0] == 36);
  for (const void* f : fns) EXPECT_NE(f, nullptr);
}

TEST(HollinExports, NullAndMisuseAreRefused) {
  Api api;
  ASSERT_TRUE(api.lib.loaded());
  api.Delete(nullptr);
  api.EnvDelete(nullptr);
  // The failure value fills AddNode's u16, but AddLink returns the same 0xFFFF in a u32, so a
  // caller must not compare with 0xFFFFFFFF.
  EXPECT_EQ(api.AddNode(nullptr), 0xFFFF);
  EXPECT_EQ(api.AddLink(nullptr, 0, 1), 0xFFFFu);
  api.Simulate(nullptr, 0.016f, nullptr, 0);
  EXPECT_EQ(api.Visualize(nullptr, nullptr, 10), 0u);
  api.Capture(nullptr, 0.016f, nullptr, 0, "/nonexistent");

  void* body = api.New();
  EXPECT_EQ(api.AddNode(body), 0xFFFF);  // not initialised: no room
  // Room for two nodes, one link and one attachment; the calls below fill each kind and then ask
  // for one more.
  api.InitializeBegin(body, 2, 1, 1, 0, 0, kLinks | kAttach);
  EXPECT_EQ(api.AddNode(body), 0);
  EXPECT_EQ(api.AddNode(body), 1);
  EXPECT_EQ(api.AddNode(body), 0xFFFF);
  EXPECT_EQ(api.AddLink(body, 0, 1), 0u);
  EXPECT_EQ(api.AddLink(body, 1, 0), 0xFFFFu);
  api.AddAttachment(body, 0);
  api.AddAttachment(body, 1);  // past the capacity: ignored
  // The nines are a marker: there is no node 7, so the read must leave the array as it was.
  float out[4] = {9, 9, 9, 9};
  api.GetNodeVaryingFloat3(body, 7, kPosition, out);
  EXPECT_EQ(out[0], 9.0f);
  // This call and the next two pass an unknown property number or a null array. Nothing is
  // asserted right after them; coming back without a crash is the check.
  api.SetNodeVaryingFloat3(body, 0, 1000, out);
  api.SetNodeVaryingFloat3(body, 0, kPosition, nullptr);
  api.GetAllNodesVaryingFloat3(body, kPosition, nullptr);
  api.InitializeEnd(body);
  api.Simulate(body, 0.016f, nullptr, 5);  // a count without a list: no environments
  // Neither node was given a position, so both ends of the link coincide and its rest length is 0.
  EXPECT_EQ(api.GetLinkVaryingFloat(body, 0, kRestLength), 0.0f);
  api.Delete(body);
}

// A pinned three-node chain under gravity beside a sphere: the pin holds, links keep close to
// their rest length, no node enters the sphere, and the capture and line exports answer.
TEST(HollinExports, PinnedChainAgainstASphere) {
  Api api;
  ASSERT_TRUE(api.lib.loaded());
  void* env = api.EnvNew();
  const float g[4] = {0, -9.81f, 0, 0}, scale[4] = {1, 1, 1, 1};
  api.EnvSetParameters(env, g, scale, 1, 0, 0, 5, 6.2831855f);
  // Centre, then radius. The third node starts at (0, -1, 0), 0.25 from this centre and inside the
  // 0.35 that the sphere and node radii add up to, so the collision has to push it out.
  const float sphere[4] = {0.25f, -1.0f, 0, 0.3f};
  api.EnvSetSpheres(env, sphere, 1);
  // Far beyond the chain's reach of about 1 from its pin, so the sphere alone shapes the result.
  const float capsule[7] = {5, 0, 0, 0, 1, 0, 0.5f};
  api.EnvSetCapsules(env, capsule, 1);

  void* body = api.New();
  api.InitializeBegin(body, 3, 2, 1, 0, 0, kAttach | kLinks | kCollide | kOrient);
  for (int i = 0; i < 3; ++i) {
    const u16 n = api.AddNode(body);
    // Nodes start at y = 0, -0.5 and -1. The rest length of 0.5 expected after InitializeEnd comes
    // from this spacing, so positions have to be set before that call.
    const float p[3] = {0, -0.5f * i, 0};
    api.SetNodeVaryingFloat3(body, n, kPosition, p);
  }
  api.AddLink(body, 0, 1);
  api.AddLink(body, 1, 2);
  api.AddAttachment(body, 0);
  api.SetNodeUniformFloat(body, kCollisionRadius, 0.05f);
  api.SetLinkUniformFloat(body, kLengthRestitution, 1.0f);
  api.InitializeEnd(body);
  EXPECT_FLOAT_EQ(api.GetLinkVaryingFloat(body, 0, kRestLength), 0.5f);
  void* envs[1] = {env};
  // Two seconds of simulated time.
  for (int s = 0; s < 120; ++s) api.Simulate(body, 1.0f / 60, envs, 1);

  float p[9];
  api.GetAllNodesVaryingFloat3(body, kPosition, p);
  // Exact comparison: the attached node must not move at all, not merely stay near.
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_EQ(p[1], 0.0f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isfinite(p[3 * i + 1]));
    const float dx = p[3 * i] - 0.25f, dy = p[3 * i + 1] + 1.0f, dz = p[3 * i + 2];
    // Sphere radius 0.3 plus node radius 0.05, less a small rounding allowance. Node centres are
    // measured, not the links between them.
    EXPECT_GE(std::sqrt(dx * dx + dy * dy + dz * dz), 0.35f - 1e-4f) << i;
  }
  const float d = std::hypot(p[3] - p[6], p[4] - p[7], p[5] - p[8]);
  EXPECT_NEAR(d, 0.5f, 0.05f);
  float q[4];
  api.GetNodeVaryingUnitQuaternion(body, 1, kOrientation, q);
  // In a unit quaternion w = 1 leaves nothing for x, y and z, so this asks for the identity
  // rotation.
  EXPECT_EQ(q[3], 1.0f);

  std::vector<float> lines(100);
  // 2 links and 3 x 3 orientation axes are 11 lines; the buffer has room for 10.
  EXPECT_EQ(api.Visualize(body, lines.data(), lines.size()), 10u);
  std::vector<float> roomy(200);
  // 200 floats hold 20 lines, so here the body limits the count and not the buffer.
  EXPECT_EQ(api.Visualize(body, roomy.data(), roomy.size()), 11u);
  // The environment holds a sphere and a capsule but no box, and neither of those is drawn.
  EXPECT_EQ(api.EnvVisualize(env, lines.data(), lines.size()), 0u);

  testsupport::TempDir dir;
  const std::string path = dir.File("capture.json");
  api.Capture(body, 1.0f / 60, envs, 1, path.c_str());
  std::ifstream in(path);
  std::string first;
  std::getline(in, first);
  // std::stoul throws when the line does not start with a number, so a capture that was never
  // written fails here as well.
  EXPECT_GT(std::stoul(first), 100u);

  // The whole setup lies in the plane z = 0, so a z of 1 read back can only come from this call.
  const float prev[3] = {1, 1, 1};
  api.SetNodeVaryingFloat3(body, 2, kPrevious, prev);
  float back[3];
  api.GetNodeVaryingFloat3(body, 2, kPrevious, back);
  EXPECT_EQ(back[2], 1.0f);
  api.Delete(body);
  api.EnvDelete(env);
}

}  // namespace
