#pragma once
// The cloth kit: a foundation with the caller's allocator and error callbacks, a CPU factory
// that makes fabrics (constraint phases, sets, rest lengths, tethers, triangles), cloths
// (particles simulated in a moving local frame) and solvers (which step their cloths, one
// chunk per cloth, chunks safe to run in parallel).
//
// Units are the caller's; the library uses centimetres, Z up. Particles are 16 bytes
// (x, y, z, inverse mass); an inverse mass of at most the smallest normal float fixes the
// particle. All memory comes from the allocator callback, at creation and in setters; a step
// allocates nothing. The same inputs give the same bits on every run.
#include <cstddef>
#include <cstdint>

namespace clothkit {

struct Vec3 {
  float x, y, z;
};
struct Vec4 {
  float x, y, z, w;
};
struct Quat {
  float x, y, z, w;
};

template <typename T>
struct Range {
  T* first = nullptr;
  T* last = nullptr;
  Range() = default;
  Range(T* b, T* e) : first(b), last(e) {}
  T* begin() const { return first; }
  T* end() const { return last; }
  size_t size() const { return static_cast<size_t>(last - first); }
  bool empty() const { return first == last; }
  T& operator[](size_t i) const { return first[i]; }
};

// Callbacks: abstract classes the caller implements.
class AllocatorCallback {
 public:
  virtual ~AllocatorCallback() = default;
  // A block of size bytes aligned to 16, or null.
  virtual void* allocate(size_t size, const char* typeName, const char* fileName, int line) = 0;
  virtual void deallocate(void* pointer) = 0;
};
class ErrorCallback {
 public:
  virtual ~ErrorCallback() = default;
  virtual void reportError(int code, const char* message, const char* file, int line) = 0;
};
class AssertHandler {
 public:
  virtual ~AssertHandler() = default;
  virtual void operator()(const char* expression, const char* file, int line, bool& ignore) = 0;
};
class ProfilerCallback {
 public:
  virtual ~ProfilerCallback() = default;
};

enum ErrorCode : int { kErrorInvalidParameter = 4, kErrorInvalidOperation = 8, kErrorOutOfMemory = 16 };

inline constexpr uint32_t kFoundationVersion = 0x01000000;

class Foundation {
 public:
  AllocatorCallback& getAllocatorCallback() const { return *allocator_; }
  ErrorCallback& getErrorCallback() const { return *error_; }
  uint32_t getVersion() const { return version_; }

 private:
  friend Foundation* CreateFoundation(uint32_t, AllocatorCallback&, ErrorCallback&);
  friend void ReleaseFoundation(Foundation*);
  Foundation(uint32_t version, AllocatorCallback* a, ErrorCallback* e) : version_(version), allocator_(a), error_(e) {}
  uint32_t version_;
  AllocatorCallback* allocator_;
  ErrorCallback* error_;
};

// The foundation; null when version is not kFoundationVersion. One at a time.
Foundation* CreateFoundation(uint32_t version, AllocatorCallback& allocator, ErrorCallback& errorCallback);
void ReleaseFoundation(Foundation* foundation);
// Keeps the callbacks every kit object uses (the last argument is ignored). Must precede the
// factory. While kit objects live the allocator stays: a call naming another one changes
// nothing, is reported to the current error callback and answers false.
bool InitializeNvCloth(AllocatorCallback* allocator, ErrorCallback* errorCallback, AssertHandler* assertHandler,
                       ProfilerCallback* profilerCallback, int reserved);
AllocatorCallback* GetNvClothAllocator();
AssertHandler* GetNvClothAssertHandler();
// The number of blocks the kit holds from its allocator callback.
size_t KitLiveBlocks();

// The stiffness of a phase (per stiffness interval, 0 to 1), a multiplier of it inside the
// limits, and the limits as fractions of the rest length.
struct PhaseConfig {
  float stiffness = 1.0f;
  float stiffnessMultiplier = 1.0f;
  float compressionLimit = 1.0f;
  float stretchLimit = 1.0f;
  uint16_t phaseIndex = 0;
  uint16_t padding = 0xFFFF;
};
static_assert(sizeof(PhaseConfig) == 20);

// An extra pass over the constraints of one phase: it pulls back constraints stretched beyond
// a limit (a fraction of the rest length) that the mode derives from limit or param.
struct ExtraPhaseConfig {
  uint16_t phaseIndex = 0;
  uint16_t mode = 0;
  float stiffness = 1.0f;
  float stiffnessMultiplier = 1.0f;
  float limit = 1.0f;
  float param = 0.05f;
};
static_assert(sizeof(ExtraPhaseConfig) == 20);

class Factory;

class Fabric {
 public:
  Factory& getFactory() const { return *factory_; }
  uint32_t getNumParticles() const { return particleCount_; }
  uint32_t getNumPhases() const { return phaseCount_; }
  uint32_t getNumSets() const { return setCount_; }
  uint32_t getNumRestvalues() const { return restCount_; }
  uint32_t getNumIndices() const { return 2 * restCount_; }
  uint32_t getNumTethers() const { return tetherCount_; }
  uint32_t getNumTriangles() const { return triangleCount_; }
  uint32_t getKind() const { return kind_; }
  // The fabric's lists as it holds them.
  Range<const uint32_t> getPhaseSets() const { return {phaseSets_, phaseSets_ + phaseCount_}; }
  Range<const uint32_t> getSetEnds() const { return {setEnds_, setEnds_ + setCount_}; }
  Range<const float> getRestvalues() const { return {restValues_, restValues_ + restCount_}; }
  Range<const uint32_t> getIndices() const { return {indices_, indices_ + 2 * restCount_}; }
  Range<const uint32_t> getTetherAnchors() const { return {anchors_, anchors_ + tetherCount_}; }
  Range<const float> getTetherLengths() const { return {tetherLengths_, tetherLengths_ + tetherCount_}; }
  Range<const uint32_t> getTriangles() const { return {triangles_, triangles_ + 3 * triangleCount_}; }
  // Multiplies every rest length (tethers keep theirs).
  void scaleRestvalues(float scale);
  void scaleTetherLengths(float scale);
  void incRefCount();
  // Drops one reference; the last one deletes the fabric and returns true.
  bool decRefCount();
  uint32_t getRefCount() const { return refCount_; }

 private:
  friend class Factory;
  friend class Cloth;
  friend struct Stepper;
  friend bool OrderFabricForSolving(Fabric&, uint32_t, uint32_t);
  Fabric() = default;
  ~Fabric() = default;
  Factory* factory_ = nullptr;
  void* block_ = nullptr;
  uint32_t refCount_ = 1;
  uint32_t particleCount_ = 0, phaseCount_ = 0, setCount_ = 0, restCount_ = 0, tetherCount_ = 0;
  uint32_t triangleCount_ = 0, extraCount_ = 0, kind_ = 0;
  uint32_t* phaseSets_ = nullptr;    // per phase: its set
  uint32_t* phaseParams_ = nullptr;  // per phase, kept
  uint32_t* setEnds_ = nullptr;      // per set: cumulative constraint end
  uint32_t* extraValues_ = nullptr;  // kept
  float* restValues_ = nullptr;
  uint32_t* indices_ = nullptr;  // 2 per constraint
  uint32_t* anchors_ = nullptr;  // tether slot s of particle i at s x particles + i
  float* tetherLengths_ = nullptr;
  uint32_t* triangles_ = nullptr;  // 3 per triangle
  // The constraints in solve order: per set, its constraints reordered into conflict-free
  // groups of four (the first setBatched_[set] constraints from the set's start, of which the
  // first setEights_[set] form conflict-free groups of eight, and of these the first
  // setSixteens_[set] groups of sixteen), then the rest one by one; indices and rest values as
  // the stored lists hold them.
  uint32_t* solveIndices_ = nullptr;
  float* solveRest_ = nullptr;
  uint32_t* setBatched_ = nullptr;
  uint32_t* setEights_ = nullptr;
  uint32_t* setSixteens_ = nullptr;
};

class Cloth;
class Solver;

class Factory {
 public:
  // A fabric from its ranges; null (with an error report) when they do not fit together:
  // phases naming a set that does not exist, set ends that decrease or pass the rest values,
  // two indices per rest value, tether lists of equal length and a multiple of the particle
  // count, every index below the particle count. stiffnessValues, if not empty, has one value
  // per constraint and is kept as the rest values are (not read by the solver).
  Fabric* createFabric(uint32_t numParticles, Range<const uint32_t> phaseIndices,
                       Range<const uint32_t> phaseParams, Range<const uint32_t> sets,
                       Range<const uint32_t> extraValues, Range<const float> restvalues,
                       Range<const float> stiffnessValues, Range<const uint32_t> indices,
                       Range<const uint32_t> anchors, Range<const float> tetherLengths,
                       Range<const uint32_t> triangles, uint32_t kind);
  // A cloth of the fabric's particle count (particles must hold exactly that many); it takes
  // a reference to the fabric. Null on a count mismatch.
  Cloth* createCloth(Range<const Vec4> particles, Fabric& fabric);
  Solver* createSolver();

 private:
  friend Factory* NvClothCreateFactoryCPU();
  friend void NvClothDestroyFactory(Factory*);
  Factory() = default;
};

// The CPU factory; null before InitializeNvCloth.
Factory* NvClothCreateFactoryCPU();
void NvClothDestroyFactory(Factory* factory);

struct ClothState;

class Cloth {
 public:
  ~Cloth();
  // Cloths and solvers go back to the kit's allocator: delete them as usual.
  static void operator delete(void* pointer);
  Fabric& getFabric() const;
  uint32_t getNumParticles() const;

  // The local frame: particles live in it; its motion between steps acts on them through the
  // inertia settings.
  void setTranslation(const Vec3& translation);
  void setRotation(const Quat& rotation);
  Vec3 getTranslation() const;
  Quat getRotation() const;
  // Moves the frame (both its last and its current pose) without inertia.
  void teleport(const Vec3& delta);
  void teleportToLocation(const Vec3& translation, const Quat& rotation);
  // The next step sees no frame motion from the last pose to the current one.
  void clearInertia();
  // The next step does not carry the frame motion of the last step into this one.
  void ignoreVelocityDiscontinuity();

  // Writable particles of the current and the previous iteration (their difference is the
  // velocity).
  Range<Vec4> getCurrentParticles();
  Range<const Vec4> getCurrentParticles() const;
  Range<Vec4> getPreviousParticles();

  void setGravity(const Vec3& gravity);
  Vec3 getGravity() const;
  // Fractions removed per stiffness interval, per axis of the local frame (0 to 1).
  void setDamping(const Vec3& damping);
  void setLinearDrag(const Vec3& drag);
  void setAngularDrag(const Vec3& drag);
  // Fractions of the frame's acceleration the particles feel (0 moves them with the frame).
  void setLinearInertia(const Vec3& inertia);
  void setAngularInertia(const Vec3& inertia);
  void setSolverFrequency(float iterationsPerSecond);
  float getSolverFrequency() const;
  void setStiffnessFrequency(float frequency);
  float getStiffnessFrequency() const;
  // Window of the averaged iteration time, in iterations (at least 1, at most 2048).
  void setAcceleationFilterWidth(uint32_t width);
  uint32_t getAccelerationFilterWidth() const;
  void setFriction(float friction);
  float getFriction() const;
  void setCollisionMassScale(float scale);
  void setTetherConstraintScale(float scale);
  void setTetherConstraintStiffness(float stiffness);

  // Keeps the records whose stiffness is above 0 and whose phase exists.
  void setPhaseConfig(Range<const PhaseConfig> configs);
  uint32_t getNumPhaseConfigs() const;
  // Keeps the records whose stiffness is above 0 and whose phase exists, transformed for the
  // solver (see the implementation); wakes the cloth.
  void setExtraPhaseConfig(Range<const ExtraPhaseConfig> configs);
  uint32_t getNumExtraPhaseConfigs() const;
  // Non-zero caps the iterations of a step at 13.
  void setIterationLimitMode(uint32_t mode);
  uint32_t getIterationLimitMode() const;

  // Collision spheres (x, y, z, radius in the local frame), at most 32: replaces the spheres
  // [first, last) with range; capsules are pairs of sphere indices, at most 32.
  void setSpheres(Range<const Vec4> spheres, uint32_t first, uint32_t last);
  uint32_t getNumSpheres() const;
  void setCapsules(Range<const uint32_t> capsules, uint32_t first, uint32_t last);
  uint32_t getNumCapsules() const;
  // Always off: every iteration tests the spheres at that iteration's place.
  void enableContinuousCollision(bool enable);
  bool isContinuousCollisionEnabled() const;

  // Motion constraints (centre, radius per particle, local frame); the first call enables
  // them, all at the particles' places with an unbounded radius.
  Range<Vec4> getMotionConstraints();
  void clearMotionConstraints();
  uint32_t getNumMotionConstraints() const;
  void setMotionConstraintScaleBias(float scale, float bias);

  void setWindVelocity(const Vec3& velocity);
  void setDragCoefficient(float drag);
  void setLiftCoefficient(float lift);
  void setFluidDensity(float density);

  // Not supported: reports "SwCloth: Error we don't support setVirtual Particles".
  void setVirtualParticles(Range<const uint32_t[4]> indices, Range<const Vec3> weights);

  void wakeUp();
  // Steps whose length was not finite or beyond 1 s (taken as a zero step).
  uint32_t getRefusedStepCount() const;
  // Iterations of the last step.
  uint32_t getLastIterationCount() const;

 private:
  friend class Factory;
  friend class Solver;
  explicit Cloth(ClothState* state) : state_(state) {}
  ClothState* state_;
};

// Steps up to 256 cloths (more are not added).
class Solver {
 public:
  ~Solver();
  static void operator delete(void* pointer);
  void addCloth(Cloth* cloth);
  void removeCloth(Cloth* cloth);
  uint32_t getNumCloths() const { return clothCount_; }
  // Starts a step of dt seconds; false (and a zero step) when dt is not finite or beyond 1 s.
  bool beginSimulation(float dt);
  int getSimulationChunkCount() const { return static_cast<int>(clothCount_); }
  // Steps cloth i; chunks of one step may run in parallel.
  void simulateChunk(int i);
  void endSimulation();

 private:
  friend class Factory;
  Solver() = default;
  static constexpr uint32_t kMaxCloths = 256;
  Cloth* cloths_[kMaxCloths] = {};
  uint32_t clothCount_ = 0;
  float dt_ = 0.0f;
  bool stepping_ = false;
};

}  // namespace clothkit
