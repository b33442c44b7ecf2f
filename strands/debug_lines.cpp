/*
 * Turns bodies and environments into debug shapes sent through DebugDraw, and packs lines into a
 * caller's float buffer. DrawBody and DrawEnvironment read the arrays and issue shapes in batches
 * closed by EndBatch. DebugLineWriter keeps one current colour for the lines that follow and
 * reduces both box kinds to eight corners, then lines; planes, spheres and capsules leave no
 * record in it.
 */
#include "strands/debug_lines.h"

#include <cstring>

#include "strands/math.h"

namespace hollin {

void DebugLineWriter::SetColor(const float* rgba) { std::memcpy(color_, rgba, sizeof color_); }

// Lines past the capacity are dropped silently and count_ stays put. With room for 25 floats, two
// lines take 20 and a third would need 30, so it is skipped.
void DebugLineWriter::DrawLine(const float* start, const float* end) {
  // A line is written whenever its record fits.
  if ((count_ + 1) * kFloatsPerLine > capacity_) return;
  float* r = buffer_ + count_ * kFloatsPerLine;
  std::memcpy(r, start, 12);
  std::memcpy(r + 3, end, 12);
  std::memcpy(r + 6, color_, 16);
  ++count_;
}

// Corners 0 to 3 must run round one face and 4 to 7 round the opposite one in the same order. Each
// pass adds an edge of either face and the edge joining them, 12 lines in all.
void DebugLineWriter::DrawBox(const float (&c)[8][4]) {
  for (int i = 0; i < 4; ++i) {
    DrawLine(c[i], c[(i + 1) % 4]);
    DrawLine(c[i], c[i + 4]);
    DrawLine(c[i + 4], c[((i + 1) % 4) + 4]);
  }
}

// The maximum starts at minMax[4], and floats 3 and 7 are not read. Corner 1, with weights (1, 0,
// 0), becomes (max x, min y, min z).
void DebugLineWriter::DrawAabb(const float* minMax) {
  static const float w[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  float c[8][4] = {};
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 3; ++j) c[k][j] = (1.0f - w[k][j]) * minMax[j] + w[k][j] * minMax[4 + j];
  DrawBox(c);
}

void DebugLineWriter::DrawObb(const float* m) {
  static const float u[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  float c[8][4] = {};
  // Columns 0 to 2 are half axes and column 3 is the centre: a first row of (2, 0, 0, 5) makes x
  // run from 3 to 7.
  for (int k = 0; k < 8; ++k)
    for (int r = 0; r < 3; ++r) c[k][r] = m[4 * r] * u[k][0] + m[4 * r + 1] * u[k][1] + m[4 * r + 2] * u[k][2] + m[4 * r + 3];
  DrawBox(c);
}

namespace {

void Color(DebugDraw& d, float r, float g, float b, float a) {
  const float c[4] = {r, g, b, a};
  d.SetColor(c);
}

void Line(DebugDraw& d, V3 a, V3 b) {
  // These arrays die on return, so a DebugDraw implementation must copy what it keeps.
  const float s[4] = {a.x, a.y, a.z, 0.0f};
  const float e[4] = {b.x, b.y, b.z, 0.0f};
  d.DrawLine(s, e);
}

void Axes(BrindleBody* body, DebugDraw& d, const float* pos, const float* orient, float alpha) {
  const V3 axes[3] = {{0.1f, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}};
  // The axis is the outer loop so that one colour and one batch serve all nodes: red x, green y,
  // blue z.
  for (int a = 0; a < 3; ++a) {
    Color(d, a == 0 ? 1.0f : 0.0f, a == 1 ? 1.0f : 0.0f, a == 2 ? 1.0f : 0.0f, alpha);
    for (u64 i = 0; i < body->NodeCount; ++i) {
      const V3 p = LoadV3(pos + 3 * i);
      Line(d, p, p + Rotate(LoadQuat(orient + 3 * i), axes[a]));
    }
    d.EndBatch();
  }
}

}  // namespace

void DrawBody(BrindleBody* body, DebugDraw& d) {
  if (!body->block) return;
  const float* pos = NodeArray<float>(body, BrindlePositionAttribute);
  const u64 n = body->NodeCount;
  {
    const u16* head = LinkArray<u16>(body, BrindleHeadAttribute);
    const u16* tail = LinkArray<u16>(body, BrindleTailAttribute);
    Color(d, 1, 1, 0, 1);
    for (u64 l = 0; l < body->LinkCount; ++l) {
      // Link ends index pos, so a link naming a node at or past NodeCount is skipped.
      if (head[l] >= n || tail[l] >= n) continue;
      Line(d, LoadV3(pos + 3 * head[l]), LoadV3(pos + 3 * tail[l]));
    }
    d.EndBatch();
  }
  const u32 o = body->Options;
  if (o & kOptionLongRange) {
    const u16* anchor = NodeArray<u16>(body, BrindleLongRangeNodeAttribute);
    Color(d, 1, 0, 0, 0.5f);
    // A null array draws nothing, yet the batch is still closed below.
    for (u64 i = 0; anchor && i < n; ++i)
      if (anchor[i] < n) Line(d, LoadV3(pos + 3 * i), LoadV3(pos + 3 * anchor[i]));
    d.EndBatch();
  }
  if (o & kOptionTargetPositions) {
    const float* target = NodeArray<float>(body, BrindleTargetPositionAttribute);
    Color(d, 0, 1, 0, 0.5f);
    for (u64 i = 0; target && i < n; ++i) Line(d, LoadV3(pos + 3 * i), LoadV3(target + 3 * i));
    d.EndBatch();
  }
  if (o & kOptionCollisions) {
    const bool uniform = NodeIsUniform(body, BrindleCollisionRadiusAttribute);
    const float ru = NodeUniformFloat(body, BrindleCollisionRadiusAttribute);
    // A uniform radius of 0 or less skips the contact markers too, as they sit inside this branch.
    if (!uniform || ru > 0.0f) {
      const float* radii = uniform ? nullptr : NodeArray<float>(body, BrindleCollisionRadiusAttribute);
      Color(d, 1, 0, 1, 0.5f);
      for (u64 i = 0; i < n; ++i) {
        const float s[4] = {pos[3 * i], pos[3 * i + 1], pos[3 * i + 2], radii ? radii[i] : ru};
        d.DrawSphere(s);
      }
      d.EndBatch();
      if (o & kOptionContacts) {
        const u8* flags = NodeArray<u8>(body, BrindleCollisionFlagAttribute);
        const float* cp = NodeArray<float>(body, BrindleCollisionPositionAttribute);
        Color(d, 0, 0, 0, 1);
        for (u64 i = 0; flags && cp && i < n; ++i) {
          if (!flags[i]) continue;
          const float s[4] = {cp[3 * i], cp[3 * i + 1], cp[3 * i + 2], 0.2f * (radii ? radii[i] : ru)};
          d.DrawSphere(s);
        }
        d.EndBatch();
      }
    }
  }
  if (o & kOptionOrientations) {
    if (const float* orient = NodeArray<float>(body, BrindleOrientationAttribute)) Axes(body, d, pos, orient, 1.0f);
  }
  if (o & kOptionTargetOrientations) {
    if (const float* target = NodeArray<float>(body, BrindleTargetOrientationAttribute))
      Axes(body, d, pos, target, 0.5f);
  }
}

void DrawEnvironment(const BrindleEnvironment* env, DebugDraw& d) {
  for (u64 i = 0; i < env->planeCount; ++i) {
    const float* p = env->planes + 4 * i;
    // For a unit normal this is the plane's point nearest the origin: (0, 1, 0, -2) gives (0, 2,
    // 0).
    const float point[4] = {-p[0] * p[3], -p[1] * p[3], -p[2] * p[3], 0.0f};
    V3 b1, b2;
    const V3 nrm{p[0], p[1], p[2]};
    // A helper nearly parallel to the normal would make the cross product almost zero, so y
    // replaces x from 0.9 up. b1 and b2 are perpendicular to the normal but not normalised.
    const V3 helper = std::fabs(nrm.x) < 0.9f ? V3{1, 0, 0} : V3{0, 1, 0};
    b1 = Cross(nrm, helper);
    b2 = Cross(nrm, b1);
    const float d1[4] = {b1.x, b1.y, b1.z, 0.0f}, d2[4] = {b2.x, b2.y, b2.z, 0.0f};
    d.DrawPlane(point, d1, d2);
  }
  d.EndBatch();
  Color(d, 1, 0, 1, 0.2f);
  for (u64 i = 0; i < env->sphereCount; ++i) d.DrawSphere(env->spheres + 4 * i);
  d.EndBatch();
  Color(d, 1, 0, 1, 0.2f);
  for (u64 i = 0; i < env->capsuleCount; ++i) d.DrawCapsule(env->capsules + 8 * i);
  d.EndBatch();
  Color(d, 1, 0, 1, 0.2f);
  for (u64 i = 0; i < env->obbCount; ++i) d.DrawObb(env->obbs + 12 * i);
  d.EndBatch();
}

}  // namespace hollin
