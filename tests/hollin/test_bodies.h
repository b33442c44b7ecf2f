/*
 * Builds bodies and environments for the strand tests and hands them out as unique_ptrs whose
 * deleters call DeleteBody and DeleteEnvironment. Chain builds on BodyAt, which builds on
 * NewInitialized, where InitializeBegin fixes the capacities and options. None of them calls
 * InitializeEnd, so a test can still add links or attachments and then finishes the body itself
 * before stepping it.
 */
#pragma once
// Small bodies for the strand tests.
#include <gmock/gmock.h>

#include <cmath>
#include <memory>
#include <vector>

#include "strands/body.h"
#include "strands/body_access.h"
#include "strands/environment.h"
#include "strands/math.h"

namespace hollin::test {

struct BodyDeleter {
  void operator()(BrindleBody* b) const { DeleteBody(b); }
};
using Body = std::unique_ptr<BrindleBody, BodyDeleter>;

struct EnvDeleter {
  void operator()(BrindleEnvironment* e) const { DeleteEnvironment(e); }
};
using Env = std::unique_ptr<BrindleEnvironment, EnvDeleter>;

inline Body NewInitialized(u64 nodes, u64 links, u64 attachments, u32 options, u32 nodeFlags = 0, u32 linkFlags = 0) {
  Body b(NewBody());
  InitializeBegin(b.get(), nodes, links, attachments, nodeFlags, linkFlags, options);
  return b;
}

inline void SetPos(BrindleBody* b, u16 node, V3 p) {
  const float v[3] = {p.x, p.y, p.z};
  SetNodeVaryingFloat3(b, node, BrindlePositionAttribute, v);
}
inline V3 GetPos(BrindleBody* b, u16 node, int id = BrindlePositionAttribute) {
  float v[3] = {};
  GetNodeVaryingFloat3(b, node, id, v);
  return {v[0], v[1], v[2]};
}

// Nodes at the given positions (Options must include what the caller needs); not finished.
inline Body BodyAt(const std::vector<V3>& positions, u32 options, u64 links = 0, u64 attachments = 0,
                   u32 nodeFlags = 0, u32 linkFlags = 0) {
  Body b = NewInitialized(positions.size(), links, attachments, options, nodeFlags, linkFlags);
  for (const V3& p : positions) SetPos(b.get(), AddNode(b.get()), p);
  return b;
}

// A straight chain along -y from the origin, links i -> i + 1, finished.
inline Body Chain(u16 nodes, float spacing, u32 options, u32 nodeFlags = 0) {
  std::vector<V3> p;
  for (u16 i = 0; i < nodes; ++i) p.push_back({0.0f, -spacing * i, 0.0f});
  // Reserves one link more than the nodes - 1 that are added, and one attachment, which is left
  // for the caller to use.
  Body b = BodyAt(p, options | kOptionLinks, nodes, 1, nodeFlags);
  for (u16 i = 0; i + 1 < nodes; ++i) AddLink(b.get(), i, u16(i + 1));
  return b;
}

inline Env NewEnv() { return Env(NewEnvironment()); }

// Compares axis by axis, not by distance. A tolerance of 0 asks for equal values, and a NaN on
// either side fails.
MATCHER_P2(NearV3, expected, tol, "") {
  return std::fabs(arg.x - expected.x) <= tol && std::fabs(arg.y - expected.y) <= tol &&
         std::fabs(arg.z - expected.z) <= tol;
}

}  // namespace hollin::test
