// Fabrics: checked at creation, one block holding every list.
#include <algorithm>
#include <cfloat>

#include "common/pbd/batches.h"
#include "platform/cloth/kit_memory.h"

namespace clothkit {

namespace {

// Builds a fabric from the caller's lists and manages its lifetime. createFabric runs Check before
// it allocates, copies the lists into one block through Place, then has OrderFabricForSolving
// rewrite the solve copies set by set. A fabric therefore holds its constraints twice, in stored
// order and in solve order, and a change to the rest values has to reach both. The step code
// indexes particles straight from these lists, so the bounds tested at creation are what keep its
// reads and writes inside the particle arrays.
bool Fail(const char* message) {
  KitReport(kErrorInvalidParameter, message);
  return false;
}

bool Check(uint32_t n, Range<const uint32_t> phases, Range<const uint32_t> params, Range<const uint32_t> sets,
           Range<const float> rest, Range<const float> stiffness, Range<const uint32_t> indices,
           Range<const uint32_t> anchors, Range<const float> lengths, Range<const uint32_t> triangles) {
  // An empty list passes, so phase parameters are optional; a list that is present must match the
  // phases one to one.
  if (!params.empty() && params.size() != phases.size()) return Fail("cloth kit: one phase parameter per phase");
  for (uint32_t s : phases)
    if (s >= sets.size()) return Fail("cloth kit: a phase names no set");
  // Set ends are running totals. Ends 3, 3, 7 give set 0 constraints 0 to 2, an empty set 1, and
  // set 2 constraints 3 to 6. Later code subtracts neighbouring ends as unsigned numbers, which
  // would wrap if they could decrease.
  uint32_t last = 0;
  for (uint32_t end : sets) {
    if (end < last || end > rest.size()) return Fail("cloth kit: set ends decrease or pass the rest values");
    last = end;
  }
  if (indices.size() != 2 * rest.size()) return Fail("cloth kit: two indices per rest value");
  if (!stiffness.empty() && stiffness.size() != rest.size()) return Fail("cloth kit: one stiffness per rest value");
  for (uint32_t i : indices)
    if (i >= n) return Fail("cloth kit: constraint index out of range");
  if (anchors.size() != lengths.size()) return Fail("cloth kit: tether lists differ");
  // The zero test comes first because the remainder would otherwise divide by zero. Anchors come
  // in slots of n, one per particle: 200 anchors for 100 particles make two slots, and slot 1
  // starts at entry 100.
  if (!anchors.empty() && (n == 0 || anchors.size() % n)) return Fail("cloth kit: tethers not a multiple of the particles");
  for (uint32_t a : anchors)
    if (a >= n) return Fail("cloth kit: tether anchor out of range");
  if (triangles.size() % 3) return Fail("cloth kit: three indices per triangle");
  for (uint32_t t : triangles)
    if (t >= n) return Fail("cloth kit: triangle index out of range");
  return true;
}

// Copies one list to the cursor and moves the cursor on by the size rounded up to 16 bytes, so the
// next list starts on a multiple of 16 from the block's start. An empty list copies nothing and
// leaves the cursor where it was.
template <typename T>
T* Place(char*& cursor, Range<const T> from) {
  T* out = reinterpret_cast<T*>(cursor);
  if (!from.empty()) std::memcpy(out, from.begin(), from.size() * sizeof(T));
  cursor += (from.size() * sizeof(T) + 15) / 16 * 16;
  return out;
}

// Must round exactly as Place does, since the block is sized from these sums: five 32-bit values
// take 20 bytes and occupy 32.
template <typename T>
size_t Room(Range<const T> r) {
  return (r.size() * sizeof(T) + 15) / 16 * 16;
}

}  // namespace

// Each set's constraints in solve order (see Fabric::solveIndices_), from the stored lists
// already copied into the solve lists. Scratch comes from the kit's allocator and goes at once.
bool OrderFabricForSolving(Fabric& f, uint32_t particles, uint32_t setCount) {
  // One scratch area serves all the sets, so it is sized for the largest; ends 3, 3, 7 give sizes
  // 3, 0 and 4, hence 4.
  uint32_t largest = 0;
  for (uint32_t k = 0; k < setCount; ++k) largest = std::max(largest, f.setEnds_[k] - (k ? f.setEnds_[k - 1] : 0));
  if (!largest) {
    // These arrays still hold the copied set ends, so they need zeroing even when no set has a
    // constraint.
    for (uint32_t k = 0; k < setCount; ++k) f.setBatched_[k] = f.setEights_[k] = f.setSixteens_[k] = 0;
    return true;
  }
  // The 8-byte entries come first, then the 4-byte ones, then the bytes, so each part is aligned
  // without padding. For 100 particles and a largest set of 30 that is 800 + 120 + 30 = 950 bytes.
  const size_t scratchBytes = sizeof(uint64_t) * particles + sizeof(uint32_t) * largest + largest;
  char* scratch = static_cast<char*>(KitAllocate(scratchBytes, "Fabric ordering"));
  if (!scratch) return false;
  uint64_t* used = reinterpret_cast<uint64_t*>(scratch);
  uint32_t* order = reinterpret_cast<uint32_t*>(used + particles);
  uint8_t* colours = reinterpret_cast<uint8_t*>(order + largest);
  for (uint32_t k = 0; k < setCount; ++k) {
    const uint32_t begin = k ? f.setEnds_[k - 1] : 0, count = f.setEnds_[k] - begin;
    uint32_t widths[2];
    // The three counts run from the set's start: SolvePhase takes up groups of four at begin +
    // setEights_ and single constraints at begin + setBatched_.
    f.setBatched_[k] = pbd::ColourBatches(f.indices_ + 2 * static_cast<size_t>(begin), 2, count, particles, used,
                                          colours, order, widths);
    f.setSixteens_[k] = widths[0];
    f.setEights_[k] = widths[1];
    for (uint32_t j = 0; j < count; ++j) {
      // order is relative to the set. With begin 3 and order[0] = 2, stored constraint 5 moves to
      // solve slot 3. Reading the stored lists while writing the solve lists keeps the reordering
      // from overwriting its own input.
      const uint32_t from = begin + order[j];
      f.solveIndices_[2 * (begin + j)] = f.indices_[2 * from];
      f.solveIndices_[2 * (begin + j) + 1] = f.indices_[2 * from + 1];
      f.solveRest_[begin + j] = f.restValues_[from];
    }
  }
  KitFree(scratch);
  return true;
}

// Returns null both for rejected lists and for failed allocation, freeing whatever it had already
// obtained. The lists are copied, so the caller's arrays need not outlive the call.
Fabric* Factory::createFabric(uint32_t numParticles, Range<const uint32_t> phaseIndices,
                              Range<const uint32_t> phaseParams, Range<const uint32_t> sets,
                              Range<const uint32_t> extraValues, Range<const float> restvalues,
                              Range<const float> stiffnessValues, Range<const uint32_t> indices,
                              Range<const uint32_t> anchors, Range<const float> tetherLengths,
                              Range<const uint32_t> triangles, uint32_t kind) {
  if (!Check(numParticles, phaseIndices, phaseParams, sets, restvalues, stiffnessValues, indices, anchors,
             tetherLengths, triangles))
    return nullptr;
  // Space for the five solve arrays placed last; a new Place call below needs its Room in these
  // sums.
  const size_t solveBytes = Room(indices) + Room(restvalues) + 3 * Room(sets);
  const size_t bytes = solveBytes + Room(phaseIndices) + Room(phaseParams) + Room(sets) + Room(extraValues) + Room(restvalues) +
                       Room(indices) + Room(anchors) + Room(tetherLengths) + Room(triangles) + 16;
  void* fabricBlock = KitAllocate(sizeof(Fabric), "Fabric");
  if (!fabricBlock) return nullptr;
  char* block = static_cast<char*>(KitAllocate(bytes, "Fabric lists"));
  if (!block) {
    KitFree(fabricBlock);
    return nullptr;
  }
  Fabric* f = new (fabricBlock) Fabric();
  f->factory_ = this;
  f->block_ = block;
  char* cursor = block;
  f->phaseSets_ = Place(cursor, phaseIndices);
  f->phaseParams_ = Place(cursor, phaseParams);
  f->setEnds_ = Place(cursor, sets);
  f->extraValues_ = Place(cursor, extraValues);
  f->restValues_ = Place(cursor, restvalues);
  f->indices_ = Place(cursor, indices);
  f->anchors_ = Place(cursor, anchors);
  f->tetherLengths_ = Place(cursor, tetherLengths);
  f->triangles_ = Place(cursor, triangles);
  f->solveIndices_ = Place(cursor, indices);
  f->solveRest_ = Place(cursor, restvalues);
  f->setBatched_ = Place(cursor, sets);
  f->setEights_ = Place(cursor, sets);
  f->setSixteens_ = Place(cursor, sets);
  // Needs all the lists in place, and gets the counts as arguments because the fabric's own count
  // fields are set afterwards.
  if (!OrderFabricForSolving(*f, numParticles, static_cast<uint32_t>(sets.size()))) {
    KitFree(block);
    f->~Fabric();
    KitFree(fabricBlock);
    return nullptr;
  }
  f->particleCount_ = numParticles;
  f->phaseCount_ = static_cast<uint32_t>(phaseIndices.size());
  f->setCount_ = static_cast<uint32_t>(sets.size());
  f->restCount_ = static_cast<uint32_t>(restvalues.size());
  f->tetherCount_ = static_cast<uint32_t>(anchors.size());
  f->triangleCount_ = static_cast<uint32_t>(triangles.size() / 3);
  f->extraCount_ = static_cast<uint32_t>(extraValues.size());
  f->kind_ = kind;
  return f;
}

// The solver reads solveRest_, so scaling restValues_ alone would not change the cloth. Calls
// accumulate: 0.5 twice leaves a quarter.
void Fabric::scaleRestvalues(float scale) {
  for (uint32_t k = 0; k < restCount_; ++k) restValues_[k] *= scale;
  for (uint32_t k = 0; k < restCount_; ++k) solveRest_[k] *= scale;
}

void Fabric::scaleTetherLengths(float scale) {
  for (uint32_t k = 0; k < tetherCount_; ++k) tetherLengths_[k] *= scale;
}

void Fabric::incRefCount() { ++refCount_; }

// Returns true when this call destroyed the fabric, after which the pointer is dead. A count of 2
// drops to 1 and gives false, the next call gives true; a count already at zero is left alone
// rather than wrapping.
bool Fabric::decRefCount() {
  if (refCount_ == 0 || --refCount_ != 0) return false;
  KitFree(block_);
  this->~Fabric();
  KitFree(this);
  return true;
}

}  // namespace clothkit
