#pragma once
// The simulation step and its phases. Each phase expands what it reads as arrays; the uniform
// or per-element form is chosen by the attribute's uniform bit.
#include "strands/body.h"
#include "strands/environment.h"

namespace hollin {

// Longest time step, in seconds either way, that a step accepts. A longer one is no frame of a
// simulation (a debugger pause, a garbage value) and would throw the strands out of the world,
// or past what a float holds, in one step.
inline constexpr float kMaxTimeStep = 1.0f;

// A time step that is not finite or longer than kMaxTimeStep (either way) is refused with one
// log line and leaves the body unchanged; 0 and negative steps within the bound are stepped.
void SimulateStep(BrindleBody* body, const BrindleStep& step);

void IntegratePositions(BrindleBody* body, const BrindleStep& step);
void ApplyAttachments(BrindleBody* body);
void ApplyLongRangeAttachments(BrindleBody* body);
void IntegrateOrientations(BrindleBody* body, const BrindleStep& step);

void SolveLinkLengths(BrindleBody* body);
void SolveLinkTorsion(BrindleBody* body);
void PullTargetPositions(BrindleBody* body);
void PullTargetOrientations(BrindleBody* body);
void MatchShape(BrindleBody* body);
// Goal transform: rows of [R | t].
void PullShapeGoals(BrindleBody* body, const float (&goal)[3][4]);
// Polar rotation of a 3 x 3 matrix by six averaging iterations; identity for a singular one.
void PolarRotation(const double (&a)[3][3], double (&r)[3][3]);
void CollideEnvironments(BrindleBody* body, const BrindleStep& step);

// Collider tests against all nodes (exposed for tests).
void CollidePlane(BrindleBody* body, const float* plane);
void CollideSphere(BrindleBody* body, const float* sphere);
void CollideSphereSwept(BrindleBody* body, const float* sphere);
void CollideCapsule(BrindleBody* body, const float* capsule);
void CollideCapsuleSwept(BrindleBody* body, const float* capsule);
void CollideObb(BrindleBody* body, const float* box);

}  // namespace hollin
