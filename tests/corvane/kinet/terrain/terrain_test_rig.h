#pragma once
// The two-legged test rig of the uneven-terrain task tests (root 0, pelvis 1 a metre up, two
// bent legs of 0.91: hip, knee, ankle, toe; y up), its chain, a controller that answers every
// ray as told, world positions of a pose and flat stand-in ground.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/KNPlatform/KNPMath.h"
#include "kinet/krCharacterControllerInterface.h"
#include "kinet/krTransformBuffer.h"
#include "tools/assetkit/network/network_builder.h"
#include "tools/assetkit/network/terrain_builder.h"
#include "tools/terrain/terrain_world.h"

namespace terraintest {

using namespace KR;
namespace ak = assetkit::network;

constexpr u32 kJoints = 10;
constexpr u32 kPelvis = 1;
constexpr u32 kAnkles[2] = {4, 8};
constexpr u32 kToes[2] = {5, 9};
constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
constexpr f32 kInf = std::numeric_limits<f32>::infinity();

// Root 0, pelvis 1 a metre up, two bent legs of 0.91 (hip, knee, ankle, toe), y up.
inline ak::RigDesc legRig() {
  ak::RigDesc r;
  r.parents = {0xFFFFFFFFu, 0, 1, 2, 3, 4, 1, 6, 7, 8};
  r.bindPose.numChannels = kJoints;
  r.bindPose.positions = {{0, 0, 0, 0},       {0, 1, 0, 0},         {0.15f, 0, 0, 0}, {0, -0.44f, 0.12f, 0},
                          {0, -0.44f, -0.12f, 0}, {0, -0.08f, 0.15f, 0}, {-0.15f, 0, 0, 0}, {0, -0.44f, 0.12f, 0},
                          {0, -0.44f, -0.12f, 0}, {0, -0.08f, 0.15f, 0}};
  for (u32 i = 0; i < kJoints; ++i) r.bindPose.usedChannels.push_back(i);
  return r;
}

inline ak::UnevenTerrainChainDesc chainDesc() {
  ak::UnevenTerrainChainDesc c;
  c.hipsJoint = kPelvis;
  for (u32 leg = 0; leg < 2; ++leg) {
    ak::UnevenTerrainLimbDesc l;
    l.kneeRotationAxis = {1, 0, 0, 0};
    l.hip = 2 + 4 * leg, l.knee = 3 + 4 * leg;
    l.footJoints = {kAnkles[leg], kToes[leg]};
    c.limbs.push_back(l);
  }
  return c;
}

// Every ray answers what the test sets: a hit at `position` with `normal`, or a miss.
class FixedController final : public CharacterControllerInterface {
 public:
  bool hit = true;
  f32 position[3] = {0, 0, 0}, normal[3] = {0, 1, 0};
  u32 casts = 0;
  bool castRay(const f32*, const f32*, f32 out[4][4], Network*) override {
    ++casts;
    for (int k = 0; k < 3; ++k) out[1][k] = position[k], out[2][k] = normal[k];
    return hit;
  }
};


struct WorldPose {
  KNP::Vector3 pos[kJoints];
};
// World positions of every joint of a pose on the test rig under an identity root.
inline WorldPose worldOf(const TransformBuffer& b) {
  const ak::RigDesc r = legRig();
  WorldPose w;
  KNP::Quat rot[kJoints];
  for (u32 i = 0; i < kJoints; ++i) {
    const Vector4f p = *b.getPosQuatChannelPos(i), q = *b.getPosQuatChannelQuat(i);
    const KNP::Vector3 local{p.x, p.y, p.z, 0};
    const KNP::Quat lq{q.x, q.y, q.z, q.w};
    if (r.parents[i] >= kJoints) {
      w.pos[i] = local, rot[i] = lq;
      continue;
    }
    KNP::Vector3 o;
    KNP::Quat::rotateVector(rot[r.parents[i]], o, local);
    w.pos[i] = w.pos[r.parents[i]] + o;
    rot[i] = KNP::Quat::product(rot[r.parents[i]], lq);
  }
  return w;
}
inline f32 contactHeight(const WorldPose& w, u32 leg) { return 0.5f * (w.pos[kAnkles[leg]].y + w.pos[kToes[leg]].y); }
inline bool finitePose(const TransformBuffer& b) {
  for (u32 i = 0; i < b.getNumChannels(); ++i) {
    const Vector4f p = *b.getPosQuatChannelPos(i), q = *b.getPosQuatChannelQuat(i);
    for (f32 v : {p.x, p.y, p.z, q.x, q.y, q.z, q.w})
      if (!std::isfinite(v)) return false;
  }
  return true;
}

inline terrain::TerrainWorld flatWorld(f32 height) {
  return terrain::TerrainWorld(terrain::makeField(-5, -5, 0.5, 20, 20, [&](double, double) { return double(height); }),
                               {});
}

inline f32 pelvisY(const TransformBuffer& b) { return b.getPosQuatChannelPos(kPelvis)->y; }

}  // namespace terraintest
