#pragma once
// The simulation step and its phases. Each phase expands what it reads as arrays; the uniform
// or per-element form is chosen by the attribute's uniform bit.
#include "strands/body.h"
#include "strands/environment.h"

namespace hollin {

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
