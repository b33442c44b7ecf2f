#pragma once
// The eight-lane (AVX2) solve of the cloth step, chosen at run time where the processor has
// it. It takes the same float operations per lane as the four-lane solve (no fused
// multiply-add, no estimates), on groups of eight constraints that share no particle, so a
// step's bits do not depend on which path ran.
#include <cstdint>

#include "platform/cloth/cloth_kit.h"

namespace clothkit {

// What one pass of a set applies: stiffness toward the limits, inside toward the rest length
// inside them, the limits as fractions of the rest length.
struct DistancePass {
  float stiffness;
  float inside;
  float lower, upper;
};

// True when steps take the eight-lane path.
bool WideSolveEnabled();
// Chooses the eight-lane path (only where the processor has AVX2) or the four-lane one;
// returns whether the eight-lane path is now taken. For tests comparing the two.
bool SetWideSolve(bool on);

// count constraints (a multiple of 8) from indices (2 a constraint) and rest, in groups of
// eight that share no particle, the first sixteens (a multiple of 16) in groups of sixteen
// that share none, two eights solved side by side.
void SolveDistanceEights(Vec4* particles, const uint32_t* indices, const float* rest, uint32_t sixteens,
                         uint32_t count, const DistancePass& pass, bool stretchOnly);

// Integration of particles [0, count) (a multiple of 8) of rows P and previous rows Q, eight
// at a time (see IntegrateLanes in constraint_lanes.h).
void IntegrateEights(float* P, float* Q, uint32_t count, const float C[12], const float damp[3]);

// Tethers of particles [0, count) (count a multiple of 8) of one slot, eight at a time.
void SolveTetherEights(Vec4* particles, const uint32_t* anchors, const float* lengths, uint32_t count, float scale,
                       float stiffness);

}  // namespace clothkit
