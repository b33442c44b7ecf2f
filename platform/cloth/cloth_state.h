#pragma once
// What a kit cloth holds: particles, frame, settings, collision shapes and motion
// constraints, all sized at creation or in setters.
#include <iterator>

#include "common/pbd/collision.h"
#include "common/pbd/iteration.h"
#include "platform/cloth/cloth_kit.h"

namespace clothkit {

inline constexpr uint32_t kMaxFilterWidth = 2048;
inline constexpr uint32_t kIterationCap = 13;

// The fabric's lists as the solver reads them.
struct Stepper {
  explicit Stepper(const Fabric& f)
      : phaseSets_(f.phaseSets_), setEnds_(f.setEnds_), solveRest_(f.solveRest_), solveIndices_(f.solveIndices_),
        setBatched_(f.setBatched_), setEights_(f.setEights_), setSixteens_(f.setSixteens_), anchors_(f.anchors_), tetherLengths_(f.tetherLengths_), triangles_(f.triangles_),
        tetherCount_(f.tetherCount_), triangleCount_(f.triangleCount_) {}
  const uint32_t* phaseSets_;
  const uint32_t* setEnds_;
  const float* solveRest_;
  const uint32_t* solveIndices_;
  const uint32_t* setBatched_;
  const uint32_t* setEights_;
  const uint32_t* setSixteens_;
  const uint32_t* anchors_;
  const float* tetherLengths_;
  const uint32_t* triangles_;
  uint32_t tetherCount_, triangleCount_;
};

// A phase record as the solver reads it.
struct SolverPhase {
  uint32_t phase;
  float stiffness, multiplier, compressionLimit, stretchLimit;
};
// An extra record as setExtraPhaseConfig transforms it.
struct SolverExtraPhase {
  uint16_t phaseIndex, mode;
  float logStiffness;
  float multiplier;  // log2 of it, or the raw value in mode 3
  float value;       // by mode, see setExtraPhaseConfig
  float param;
};

struct ClothState {
  Fabric* fabric = nullptr;
  uint32_t count = 0;   // particles
  uint32_t padded = 0;  // a multiple of 4
  Vec4* current = nullptr;
  Vec4* previous = nullptr;
  Vec4* motion = nullptr;
  bool motionEnabled = false;
  float motionScale = 1.0f, motionBias = 0.0f;

  // Frame: the pose of the last step's end and the current one.
  Vec3 lastTranslation{0, 0, 0}, translation{0, 0, 0};
  Quat lastRotation{0, 0, 0, 1}, rotation{0, 0, 0, 1};
  bool clearInertiaPending = false;
  bool ignoreDiscontinuityPending = false;
  // The inertia displacement of the last iteration: (A - I) rows scaled by the angular
  // inertia, then the translation scaled by the linear inertia (12 floats).
  float lastInertia[12] = {};

  Vec3 gravity{0, 0, 0};
  Vec3 damping{0, 0, 0}, linearDrag{0, 0, 0}, angularDrag{0, 0, 0};
  Vec3 linearInertia{1, 1, 1}, angularInertia{1, 1, 1};
  float solverFrequency = 300.0f;
  float stiffnessFrequency = 10.0f;
  uint32_t filterWidth = 30;
  float friction = 0.0f;
  float collisionMassScale = 0.0f;
  float tetherScale = 1.0f, tetherStiffness = 1.0f;
  uint32_t limitMode = 0;

  SolverPhase* phases = nullptr;  // room for the fabric's phase count
  uint32_t phaseCount = 0;
  SolverExtraPhase* extras = nullptr;
  uint32_t extraCount = 0, extraCapacity = 0;

  float spheres[4 * pbd::kMaxSpheres] = {};
  float lastSpheres[4 * pbd::kMaxSpheres] = {};
  float stepSpheres[4 * pbd::kMaxSpheres] = {};
  uint32_t sphereCount = 0;
  uint32_t capsules[2 * pbd::kMaxCapsules] = {};
  uint32_t capsuleCount = 0;  // pairs
  bool continuousCollision = false;
  pbd::CollisionShapes shapes;

  Vec3 wind{0, 0, 0};
  // Each fabric triangle's wind push of an iteration (4 floats a triangle, whole groups of
  // four triangles), made with the cloth.
  float* windPushes = nullptr;
  float dragCoefficient = 0.0f, liftCoefficient = 0.0f, fluidDensity = 1.0f;

  float averageValues[kMaxFilterWidth] = {};
  pbd::IterationAverage average;

  uint32_t refusedSteps = 0;
  uint32_t lastIterations = 0;
};

// One step of dt seconds of the cloth (the solver's chunk).
void StepCloth(ClothState& s, float dt);

}  // namespace clothkit
