// Cloth creation and the cloth's setters.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/cloth/cloth_state.h"
#include "platform/cloth/kit_memory.h"

namespace clothkit {

// Makes every allocation first and checks them together, so one failure path frees them all. The
// fabric's reference is taken only on success and given back by the destructor; the caller owns
// the returned cloth.
Cloth* Factory::createCloth(Range<const Vec4> particles, Fabric& fabric) {
  if (particles.size() != fabric.getNumParticles()) {
    KitReport(kErrorInvalidParameter, "cloth kit: particle count differs from the fabric's");
    return nullptr;
  }
  ClothState* s = KitNew<ClothState>("Cloth state");
  if (!s) return nullptr;
  s->fabric = &fabric;
  s->count = static_cast<uint32_t>(particles.size());
  // Rounds up to whole groups of four: 5 particles take 8 slots, 4 take 4.
  s->padded = (s->count + 3) / 4 * 4;
  s->current = KitArray<Vec4>(s->padded, "Cloth particles");
  s->previous = KitArray<Vec4>(s->padded, "Cloth particles");
  s->phases = KitArray<SolverPhase>(fabric.getNumPhases(), "Cloth phases");
  // Triangles are grouped by four as well, with 16 floats a group: 6 triangles make 2 groups and
  // 32 floats.
  const uint32_t windGroups = (fabric.getNumTriangles() + 3) / 4;
  s->windPushes = windGroups ? KitArray<float>(16 * windGroups, "Cloth wind") : nullptr;
  s->average.Attach(s->averageValues, kMaxFilterWidth);
  s->average.SetSize(s->filterWidth);
  void* block = KitAllocate(sizeof(Cloth), "Cloth");
  // A fabric without triangles has no wind buffer, so a null windPushes is a failure only when
  // there are groups.
  if (!s->current || !s->previous || !s->phases || (windGroups && !s->windPushes) || !block) {
    KitFree(s->windPushes);
    KitFree(s->current);
    KitFree(s->previous);
    KitFree(s->phases);
    KitFree(block);
    KitDelete(s);
    return nullptr;
  }
  // Padding lanes sit at a NaN: they never collide and are never written back.
  const float nan = std::nanf("");
  for (uint32_t i = 0; i < s->padded; ++i) {
    // Both arrays get the same value, so no particle has moved between previous and current at the
    // start.
    const Vec4 v = i < s->count ? particles[i] : Vec4{nan, nan, nan, 0.0f};
    s->current[i] = s->previous[i] = v;
  }
  // Every phase at full stiffness until setPhaseConfig.
  for (uint32_t p = 0; p < fabric.getNumPhases(); ++p) s->phases[p] = {p, 1.0f, 1.0f, 1.0f, 1.0f};
  s->phaseCount = fabric.getNumPhases();
  fabric.incRefCount();
  // Placement new into the block reserved above, which is why Cloth has its own operator delete.
  return new (block) Cloth(s);
}

Solver* Factory::createSolver() {
  void* p = KitAllocate(sizeof(Solver), "Solver");
  return p ? new (p) Solver() : nullptr;
}

// The fabric pointer is read before the state that holds it is deleted, and the reference is
// released last, once nothing of the cloth needs the fabric.
Cloth::~Cloth() {
  ClothState* s = state_;
  KitFree(s->current);
  KitFree(s->previous);
  KitFree(s->motion);
  KitFree(s->phases);
  KitFree(s->extras);
  KitFree(s->windPushes);
  Fabric* f = s->fabric;
  KitDelete(s);
  f->decRefCount();
}

// Pairs with the KitAllocate and placement new in Factory: delete runs the destructor, then
// returns the raw block here.
void Cloth::operator delete(void* pointer) { KitFree(pointer); }
void Solver::operator delete(void* pointer) { KitFree(pointer); }

Fabric& Cloth::getFabric() const { return *state_->fabric; }
uint32_t Cloth::getNumParticles() const { return state_->count; }

void Cloth::setTranslation(const Vec3& t) { state_->translation = t; }
// Stores a unit quaternion: (0,0,0,2) becomes (0,0,0,1). A zero, NaN or infinite length can't be
// divided out and gives the identity.
void Cloth::setRotation(const Quat& q) {
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  state_->rotation = len > 0.0f && std::isfinite(len) ? Quat{q.x / len, q.y / len, q.z / len, q.w / len} : Quat{0, 0, 0, 1};
}
Vec3 Cloth::getTranslation() const { return state_->translation; }
Quat Cloth::getRotation() const { return state_->rotation; }

// Moves the current and the last translation by the same offset, so their difference, the frame's
// motion, survives the jump. At 5 with last 4, a shift of 100 gives 105 and 104, still 1 apart.
void Cloth::teleport(const Vec3& d) {
  ClothState& s = *state_;
  s.translation = {s.translation.x + d.x, s.translation.y + d.y, s.translation.z + d.z};
  s.lastTranslation = {s.lastTranslation.x + d.x, s.lastTranslation.y + d.y, s.lastTranslation.z + d.z};
}

// Unlike teleport, this drops the motion: last becomes equal to current and the stored inertia is
// zeroed. The last rotation is copied from the state and not from q, so that it matches the
// normalised value.
void Cloth::teleportToLocation(const Vec3& t, const Quat& q) {
  setTranslation(t);
  setRotation(q);
  state_->lastTranslation = state_->translation;
  state_->lastRotation = state_->rotation;
  std::fill(std::begin(state_->lastInertia), std::end(state_->lastInertia), 0.0f);
}

// Only raises a flag; no inertia is cleared during the call itself.
void Cloth::clearInertia() { state_->clearInertiaPending = true; }
void Cloth::ignoreVelocityDiscontinuity() { state_->ignoreDiscontinuityPending = true; }

// The particle ranges end at count and not at padded, so callers never see the NaN lanes.
Range<Vec4> Cloth::getCurrentParticles() { return {state_->current, state_->current + state_->count}; }
Range<const Vec4> Cloth::getCurrentParticles() const { return {state_->current, state_->current + state_->count}; }
Range<Vec4> Cloth::getPreviousParticles() { return {state_->previous, state_->previous + state_->count}; }

namespace {
// The finite test comes first because std::clamp lets a NaN through. Infinity gives 0 as well, not
// 1.
float Unit(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }
Vec3 Unit(const Vec3& v) { return {Unit(v.x), Unit(v.y), Unit(v.z)}; }
// Works per component: one bad component becomes 0 and the others are kept.
Vec3 Finite(const Vec3& v) {
  return {std::isfinite(v.x) ? v.x : 0.0f, std::isfinite(v.y) ? v.y : 0.0f, std::isfinite(v.z) ? v.z : 0.0f};
}
float Finite(float v, float fallback) { return std::isfinite(v) ? v : fallback; }
}  // namespace

void Cloth::setGravity(const Vec3& g) { state_->gravity = Finite(g); }
Vec3 Cloth::getGravity() const { return state_->gravity; }
void Cloth::setDamping(const Vec3& d) { state_->damping = Unit(d); }
void Cloth::setLinearDrag(const Vec3& d) { state_->linearDrag = Unit(d); }
void Cloth::setAngularDrag(const Vec3& d) { state_->angularDrag = Unit(d); }
void Cloth::setLinearInertia(const Vec3& v) { state_->linearInertia = Finite(v); }
void Cloth::setAngularInertia(const Vec3& v) { state_->angularInertia = Finite(v); }
// A NaN or infinity falls to the lower bound of 1, not to the 1000 an infinity might suggest.
void Cloth::setSolverFrequency(float f) { state_->solverFrequency = std::isfinite(f) ? std::clamp(f, 1.0f, 1000.0f) : 1.0f; }
float Cloth::getSolverFrequency() const { return state_->solverFrequency; }
void Cloth::setStiffnessFrequency(float f) {
  // Zero, negative and non-finite values select 10, while a small positive value such as 0.5 is
  // kept.
  state_->stiffnessFrequency = std::isfinite(f) && f > 0.0f ? std::min(f, 1000.0f) : 10.0f;
}
float Cloth::getStiffnessFrequency() const { return state_->stiffnessFrequency; }
void Cloth::setAcceleationFilterWidth(uint32_t width) {
  // The running average was attached to a buffer of kMaxFilterWidth entries, so the width must be
  // bounded before SetSize; 0 becomes 1.
  state_->filterWidth = std::clamp<uint32_t>(width, 1, kMaxFilterWidth);
  state_->average.SetSize(state_->filterWidth);
}
uint32_t Cloth::getAccelerationFilterWidth() const { return state_->filterWidth; }
void Cloth::setFriction(float f) { state_->friction = Unit(f); }
float Cloth::getFriction() const { return state_->friction; }
void Cloth::setCollisionMassScale(float s) { state_->collisionMassScale = Finite(s, 0.0f); }
// Negative scales become 0, but a non-finite one falls back to 1.
void Cloth::setTetherConstraintScale(float s) { state_->tetherScale = std::isfinite(s) ? std::max(s, 0.0f) : 1.0f; }
void Cloth::setTetherConstraintStiffness(float s) { state_->tetherStiffness = Unit(s); }

// Replaces the whole list, including the full-stiffness defaults from createCloth; phases not
// named here are no longer listed, and an empty range leaves none.
void Cloth::setPhaseConfig(Range<const PhaseConfig> configs) {
  ClothState& s = *state_;
  s.phaseCount = 0;
  const uint32_t phases = s.fabric->getNumPhases();
  for (const PhaseConfig& c : configs) {
    // The negated comparison rejects NaN along with zero and negative stiffness. Kept records are
    // packed without gaps: stiffnesses 0.5, 0 and 2 on valid phases leave two records, 0.5 and 1.
    // Repeated phases are kept, so the count is bounded too, as the array has one slot per fabric
    // phase.
    if (!(c.stiffness > 0.0f) || c.phaseIndex >= phases || s.phaseCount >= phases) continue;
    s.phases[s.phaseCount++] = {c.phaseIndex, std::min(c.stiffness, 1.0f), Finite(c.stiffnessMultiplier, 1.0f),
                                Finite(c.compressionLimit, 1.0f), Finite(c.stretchLimit, 1.0f)};
  }
}
uint32_t Cloth::getNumPhaseConfigs() const { return state_->phaseCount; }

namespace {
// Zero, negative and NaN inputs give kLogZero, keeping minus infinity and NaN out of the stored
// logs.
float LogOr(float v) { return v > 0.0f ? std::log2(v) : pbd::kLogZero; }
}  // namespace

// Each kept record: stiffness as log2(1 - stiffness), the multiplier as its log2, and a value
// by mode: 0 and 2: 1 - 1/max(limit, 0); 1: 1 - param; 3: max(limit, 1) with the raw
// multiplier; 4 and 5: limit - 1; others 1.0. The step turns the value back into the length,
// as a fraction of the rest length (at least 1), beyond which the pass pulls a constraint in.
void Cloth::setExtraPhaseConfig(Range<const ExtraPhaseConfig> configs) {
  ClothState& s = *state_;
  // Cleared before the allocation, so a failed growth leaves no extra phases active, with the old
  // array and its capacity intact.
  s.extraCount = 0;
  // The array grows to the full input size and never shrinks, so the loop below can't run past it
  // even if it keeps every record.
  if (configs.size() > s.extraCapacity) {
    SolverExtraPhase* grown = KitArray<SolverExtraPhase>(configs.size(), "Cloth extra phases");
    if (!grown) return;
    KitFree(s.extras);
    s.extras = grown;
    s.extraCapacity = static_cast<uint32_t>(configs.size());
  }
  const uint32_t phases = s.fabric->getNumPhases();
  for (const ExtraPhaseConfig& c : configs) {
    if (!(c.stiffness > 0.0f) || c.phaseIndex >= phases) continue;
    SolverExtraPhase e;
    e.phaseIndex = c.phaseIndex;
    e.mode = c.mode;
    e.logStiffness = pbd::LogOneMinus(c.stiffness);
    e.multiplier = LogOr(c.stiffnessMultiplier);
    switch (c.mode) {
      case 0:
      // A limit of 2 gives 0.5 and a limit of 1 gives 0. At 0 or below the division yields
      // infinity, so the value is minus infinity.
      case 2: e.value = 1.0f - 1.0f / std::max(c.limit, 0.0f); break;
      case 1: e.value = 1.0f - c.param; break;
      case 3:
        e.value = std::max(c.limit, 1.0f);
        // Overwrites the logarithm stored above, as this mode keeps the multiplier raw.
        e.multiplier = c.stiffnessMultiplier;
        break;
      case 4:
      case 5: e.value = c.limit - 1.0f; break;
      default: e.value = 1.0f; break;
    }
    e.param = 0.05f;
    s.extras[s.extraCount++] = e;
  }
  wakeUp();
}
uint32_t Cloth::getNumExtraPhaseConfigs() const { return state_->extraCount; }
void Cloth::setIterationLimitMode(uint32_t mode) { state_->limitMode = mode; }
uint32_t Cloth::getIterationLimitMode() const { return state_->limitMode; }

// Replaces the spheres in [first, last) with the given ones and keeps those before and after.
// Out-of-range bounds are pulled in, so first = last inserts and an empty range deletes. With 5
// spheres, replacing [1, 3) by 3 gives 1 + 3 + 2 = 6.
void Cloth::setSpheres(Range<const Vec4> spheres, uint32_t first, uint32_t last) {
  ClothState& s = *state_;
  last = std::min(last, s.sphereCount);
  first = std::min(first, last);
  const uint32_t tail = s.sphereCount - last;
  // Over the limit, spheres are cut from the end, so the kept tail goes before the new ones.
  const uint32_t count = std::min<uint32_t>(first + static_cast<uint32_t>(spheres.size()) + tail, pbd::kMaxSpheres);
  // The result is built aside because the tail may move over entries still to be read.
  float next[4 * pbd::kMaxSpheres];
  float nextLast[4 * pbd::kMaxSpheres];
  uint32_t k = 0;
  for (uint32_t i = 0; i < first && k < count; ++i, ++k) {
    std::memcpy(next + 4 * k, s.spheres + 4 * i, 16);
    std::memcpy(nextLast + 4 * k, s.lastSpheres + 4 * i, 16);
  }
  for (size_t i = 0; i < spheres.size() && k < count; ++i, ++k) {
    const Vec4& v = spheres[i];
    const float c[4] = {Finite(v.x, 0.0f), Finite(v.y, 0.0f), Finite(v.z, 0.0f), std::isfinite(v.w) ? std::max(v.w, 0.0f) : 0.0f};
    std::memcpy(next + 4 * k, c, 16);
    // A sphere replaced in place moves from where it was; a new one starts where it is.
    const uint32_t old = first + static_cast<uint32_t>(i);
    // Replacing [1, 3) by 3 spheres, the first two take the last positions of old spheres 1 and 2;
    // the third has no predecessor and uses its own.
    std::memcpy(nextLast + 4 * k, old < last ? s.lastSpheres + 4 * old : c, 16);
  }
  for (uint32_t i = last; i < s.sphereCount && k < count; ++i, ++k) {
    std::memcpy(next + 4 * k, s.spheres + 4 * i, 16);
    std::memcpy(nextLast + 4 * k, s.lastSpheres + 4 * i, 16);
  }
  std::memcpy(s.spheres, next, 16 * k);
  std::memcpy(s.lastSpheres, nextLast, 16 * k);
  s.sphereCount = k;
}
uint32_t Cloth::getNumSpheres() const { return state_->sphereCount; }

// The same splice as setSpheres, on pairs: first and last count capsules, while the range counts
// single indices, two per capsule.
void Cloth::setCapsules(Range<const uint32_t> capsules, uint32_t first, uint32_t last) {
  ClothState& s = *state_;
  last = std::min(last, s.capsuleCount);
  first = std::min(first, last);
  uint32_t next[2 * pbd::kMaxCapsules];
  uint32_t k = 0;
  // Needs no limit check, since first can't exceed the stored count, which is itself bounded by
  // kMaxCapsules.
  for (uint32_t i = 0; i < first; ++i, ++k) next[2 * k] = s.capsules[2 * i], next[2 * k + 1] = s.capsules[2 * i + 1];
  // Testing i + 1 leaves out an unpaired index at the end: 5 indices make 2 capsules.
  for (size_t i = 0; i + 1 < capsules.size() && k < pbd::kMaxCapsules; i += 2, ++k)
    next[2 * k] = capsules[i], next[2 * k + 1] = capsules[i + 1];
  for (uint32_t i = last; i < s.capsuleCount && k < pbd::kMaxCapsules; ++i, ++k)
    next[2 * k] = s.capsules[2 * i], next[2 * k + 1] = s.capsules[2 * i + 1];
  std::memcpy(s.capsules, next, 8 * k);
  s.capsuleCount = k;
}
uint32_t Cloth::getNumCapsules() const { return state_->capsuleCount; }
void Cloth::enableContinuousCollision(bool) { state_->continuousCollision = false; }
bool Cloth::isContinuousCollisionEnabled() const { return state_->continuousCollision; }

// Calling this also switches the constraints on. The array is allocated at the first call,
// starting at the current particles with FLT_MAX in w; later calls return it with its old
// contents. If the allocation fails the range is empty and the constraints stay off.
Range<Vec4> Cloth::getMotionConstraints() {
  ClothState& s = *state_;
  if (!s.motion) {
    s.motion = KitArray<Vec4>(s.count, "Cloth motion constraints");
    if (!s.motion) return {};
    for (uint32_t i = 0; i < s.count; ++i) s.motion[i] = {s.current[i].x, s.current[i].y, s.current[i].z, FLT_MAX};
  }
  s.motionEnabled = true;
  return {s.motion, s.motion + s.count};
}
// Keeps the array for reuse, so a later getMotionConstraints brings back the old values; the
// destructor frees it.
void Cloth::clearMotionConstraints() { state_->motionEnabled = false; }
uint32_t Cloth::getNumMotionConstraints() const { return state_->motionEnabled ? state_->count : 0; }
void Cloth::setMotionConstraintScaleBias(float scale, float bias) {
  state_->motionScale = Finite(scale, 1.0f);
  state_->motionBias = Finite(bias, 0.0f);
}

void Cloth::setWindVelocity(const Vec3& v) { state_->wind = Finite(v); }
void Cloth::setDragCoefficient(float d) { state_->dragCoefficient = Unit(d); }
void Cloth::setLiftCoefficient(float l) { state_->liftCoefficient = Unit(l); }
void Cloth::setFluidDensity(float d) { state_->fluidDensity = std::isfinite(d) ? std::max(d, 0.0f) : 0.0f; }

void Cloth::setVirtualParticles(Range<const uint32_t[4]>, Range<const Vec3>) {
  KitReport(kErrorInvalidOperation, "SwCloth: Error we don't support setVirtual Particles");
}

void Cloth::wakeUp() {}
uint32_t Cloth::getRefusedStepCount() const { return state_->refusedSteps; }
uint32_t Cloth::getLastIterationCount() const { return state_->lastIterations; }

Solver::~Solver() = default;

// Null, a duplicate or a full list is ignored without a report. The solver stores a plain pointer
// and doesn't own the cloth, so remove it before deleting it.
void Solver::addCloth(Cloth* cloth) {
  if (!cloth || clothCount_ >= kMaxCloths) return;
  for (uint32_t i = 0; i < clothCount_; ++i)
    if (cloths_[i] == cloth) return;
  cloths_[clothCount_++] = cloth;
}

// Closes the gap and keeps the order: removing B from A, B, C leaves A, C. Later cloths drop one
// index, which changes the chunk number that reaches them, so don't call it in the middle of a
// step.
void Solver::removeCloth(Cloth* cloth) {
  for (uint32_t i = 0; i < clothCount_; ++i)
    if (cloths_[i] == cloth) {
      for (uint32_t j = i + 1; j < clothCount_; ++j) cloths_[j - 1] = cloths_[j];
      cloths_[--clothCount_] = nullptr;
      return;
    }
}

// Opens the step that simulateChunk requires. A refused dt counts against every added cloth, sets
// dt_ to 0 and returns false, but the step stays open until endSimulation.
bool Solver::beginSimulation(float dt) {
  stepping_ = true;
  if (pbd::StepOutOfBounds(dt)) {
    for (uint32_t i = 0; i < clothCount_; ++i) ++cloths_[i]->state_->refusedSteps;
    dt_ = 0.0f;
    return false;
  }
  dt_ = dt;
  return true;
}

// One chunk is one cloth, by its index in the list. Calls outside an open step or with an index
// out of range do nothing.
void Solver::simulateChunk(int i) {
  if (!stepping_ || i < 0 || static_cast<uint32_t>(i) >= clothCount_) return;
  StepCloth(*cloths_[i]->state_, dt_);
}

// Closes the step, after which simulateChunk is ignored until the next beginSimulation.
void Solver::endSimulation() { stepping_ = false; }

}  // namespace clothkit
