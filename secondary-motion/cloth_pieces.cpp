/*
 * Splits the particles of a garment into independent pieces, or wraps the whole garment as a
 * single one. ClothBuildProblem has to accept the data first, since both builders follow the
 * stored indices largely without bounds checks. PartitionPieces links particles that share a
 * triangle, tether or constraint, floods those links into components, packs small components
 * together and then copies each list with its indices renumbered. The pieceOf and local tables
 * carry that renumbering through all the later steps.
 */
#include "secondary-motion/cloth_pieces.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace corvane {

namespace {
template <typename T>
TrackedAllocator<T> Cloth() {
  return TrackedAllocator<T>("Cloth");
}
template <typename T>
TrackedAllocator<T> Misc() {
  return TrackedAllocator<T>("Misc");
}
}  // namespace

ClothPiece::ClothPiece() : particles(Cloth<u32>()), particleData(Cloth<f32>()), triangles(Cloth<u32>()) {}

// Returns the text of the first rule broken. The order of the tests matters: the sizes are settled
// before the loops that subscript by them.
const char* ClothBuildProblem(const ClothAssetData& d) {
  const u64 P = d.particleCount;
  const ClothFabricRecord& f = d.fabric;
  if (P > d.physicsPositions.size() / 4) return "particleCount exceeds the physics positions";
  if (d.physicsIndexCount > d.physicsIndices.size()) return "physicsIndexCount exceeds the physics indices";
  if (f.particleInvMasses.size() < P) return "fewer inverse masses than particles";
  // Halving rounds down, so an odd trailing index counts as no pair.
  const u64 pairs = f.constraintIndices.size() / 2;
  u32 last = 0;
  for (const ClothFabricSet& s : f.sets) {
    if (s.constraintEnd < last || s.constraintEnd > f.restValues.size() || s.constraintEnd > pairs)
      return "constraint set ends decrease or pass the rest values or constraint pairs";
    last = s.constraintEnd;
  }
  for (const ClothFabricPhase& p : f.phases)
    if (p.setIndex >= f.sets.size()) return "a phase names no constraint set";
  // After the loop above, last is the number of constraints the sets cover, already known to fit
  // in the pairs. The 64-bit product cannot wrap.
  for (u64 k = 0; k < 2 * static_cast<u64>(last); ++k)
    if (f.constraintIndices[k] >= P) return "a constraint index is not below particleCount";
  if (f.tetherAnchors.size() != f.tetherLengths.size()) return "tether anchors and lengths differ in length";
  // P is compared with 0 first because the remainder would otherwise divide by zero.
  if (!f.tetherAnchors.empty() && (P == 0 || f.tetherAnchors.size() % P))
    return "tethers are not a whole number of slots of particleCount";
  for (u32 a : f.tetherAnchors)
    if (a >= P) return "a tether anchor is not below particleCount";
  if (d.physicsIndexCount % 3) return "physicsIndexCount is not a whole number of triangles";
  // Only the indices in use are tested; entries beyond physicsIndexCount may hold any value.
  for (u32 k = 0; k < d.physicsIndexCount; ++k)
    if (d.physicsIndices[k] >= P) return "a triangle index is not below particleCount";
  const size_t bodies = d.rigidBodies.size() / kClothRigidBodyRecordBytes;
  for (size_t k = 0; k < bodies; ++k) {
    u32 bone;
    // The record starts with its bone number. It is copied out because a byte array promises no
    // alignment for a u32.
    std::memcpy(&bone, d.rigidBodies.data() + k * kClothRigidBodyRecordBytes, sizeof bone);
    if (bone >= d.bones.size()) return "a rigid body names no bone";
  }
  return nullptr;
}

void CopyPiece(const ClothAssetData& d, TrackedVector<ClothPiece>& pieces) {
  pieces.clear();
  pieces.emplace_back();
  ClothPiece& p = pieces.back();
  const u32 P = d.particleCount;
  // Room for at least kClothPieceParticles is set aside even for a smaller garment, as in
  // PartitionPieces.
  p.particles.reserve(std::max(P, kClothPieceParticles));
  p.particleData.reserve(4 * static_cast<size_t>(std::max(P, kClothPieceParticles)));
  for (u32 i = 0; i < P; ++i) {
    p.particles.push_back(i);
    p.particleData.insert(p.particleData.end(), {d.physicsPositions[4 * size_t(i)], d.physicsPositions[4 * size_t(i) + 1],
                                                 d.physicsPositions[4 * size_t(i) + 2], d.fabric.particleInvMasses[i]});
  }
  // Local and global numbers are the same in a single piece, so triangles and fabric need no
  // renumbering.
  p.triangles.assign(d.physicsIndices.begin(), d.physicsIndices.begin() + d.physicsIndexCount);
  p.fabric = d.fabric;
  p.fabricScale = d.fabricScale;
}

void PartitionPieces(const ClothAssetData& d, TrackedVector<ClothPiece>& pieces) {
  const u32 P = d.particleCount;
  const ClothFabricRecord& f = d.fabric;
  pieces.clear();
  // No particles means no pieces, and the divisions by P below rely on this return. CopyPiece
  // differs here: it gives one empty piece.
  if (P == 0) return;
  // 1. Adjacency: every neighbour list ascending without duplicates (the order the flood and
  // so the result depend on).
  TrackedVector<TrackedVector<u32>> adjacent(P, TrackedVector<u32>(Misc<u32>()), Misc<TrackedVector<u32>>());
  auto edge = [&](u32 a, u32 b) {
    adjacent[a].push_back(b);
    adjacent[b].push_back(a);
  };
  // This walks the whole index list, including entries beyond physicsIndexCount that
  // ClothBuildProblem does not test, hence the comparison with P before each edge. Such spare
  // triangles still tie their particles into one component.
  for (size_t t = 0; t + 2 < d.physicsIndices.size(); t += 3) {
    const u32 a = d.physicsIndices[t], b = d.physicsIndices[t + 1], c = d.physicsIndices[t + 2];
    if (a < P && b < P) edge(a, b);
    if (a < P && c < P) edge(a, c);
    if (b < P && c < P) edge(b, c);
  }
  // Tethers are stored slot by slot, P entries to a slot. With P = 4, entry 6 is slot 1 of
  // particle 2.
  for (size_t j = 0; j < f.tetherAnchors.size(); ++j) edge(static_cast<u32>(j % P), f.tetherAnchors[j]);
  const u32 constraints = f.sets.empty() ? 0 : f.sets.back().constraintEnd;
  for (u32 k = 0; k < constraints; ++k) edge(f.constraintIndices[2 * k], f.constraintIndices[2 * k + 1]);
  for (TrackedVector<u32>& n : adjacent) {
    std::sort(n.begin(), n.end());
    n.erase(std::unique(n.begin(), n.end()), n.end());
  }
  // 2. Components, flooded with a stack in order of discovery.
  constexpr u32 kNone = 0xFFFFFFFFu;
  TrackedVector<u32> component(P, kNone, Misc<u32>());
  TrackedVector<u8> visited(P, 0, Misc<u8>());
  TrackedVector<u32> stack(Misc<u32>());
  u32 components = 0;
  for (u32 i = 0; i < P; ++i) {
    if (visited[i]) continue;
    const u32 c = components++;
    stack.push_back(i);
    while (!stack.empty()) {
      const u32 p = stack.back();
      stack.pop_back();
      // Particles are marked when popped, not when pushed, so one may sit on the stack several
      // times. A repeated visit changes nothing, as its component is already set. Marking earlier
      // would alter only the work done, not the component numbers.
      visited[p] = 1;
      if (component[p] == kNone) component[p] = c;
      for (u32 n : adjacent[p])
        if (!visited[n]) stack.push_back(n);
    }
  }
  // 3, 4. Sizes, then packing in order of (size, component).
  TrackedVector<u32> size(components, 0, Misc<u32>());
  for (u32 i = 0; i < P; ++i) ++size[component[i]];
  TrackedVector<u32> order(components, 0, Misc<u32>());
  for (u32 c = 0; c < components; ++c) order[c] = c;
  // Breaking ties by component number makes the order complete; std::sort alone may leave equal
  // sizes in any order, and the piece numbers would vary with it.
  std::sort(order.begin(), order.end(), [&](u32 a, u32 b) { return size[a] != size[b] ? size[a] < size[b] : a < b; });
  TrackedVector<u32> piece(components, 0, Misc<u32>());
  TrackedVector<u32> pending(Misc<u32>());
  u32 accumulated = 0, next = 0;
  for (u32 c : order) {
    // Sizes ascend, so the large components come after the small ones. A group still open at that
    // point is closed after the loop and takes the last piece number.
    if (size[c] > kClothPieceParticles) {
      piece[c] = next++;
      continue;
    }
    pending.push_back(c);
    // The component that passes the limit stays in the group, so the limit is not a hard cap.
    // Sizes 30, 40 and 50 accumulate to 30, then 70, then 120, and all three share one piece of
    // 120 particles.
    if (accumulated + size[c] > kClothPieceParticles) {
      for (u32 q : pending) piece[q] = next;
      ++next;
      pending.clear();
      accumulated = 0;
    } else {
      accumulated += size[c];
    }
  }
  if (!pending.empty()) {
    for (u32 q : pending) piece[q] = next;
    ++next;
  }
  // 5. Particles in global order.
  pieces.resize(next);
  for (ClothPiece& p : pieces) {
    p.particles.reserve(kClothPieceParticles);
    p.particleData.reserve(4 * kClothPieceParticles);
  }
  TrackedVector<u32> pieceOf(P, 0, Misc<u32>()), local(P, 0, Misc<u32>());
  for (u32 i = 0; i < P; ++i) {
    const u32 k = piece[component[i]];
    pieceOf[i] = k;
    ClothPiece& p = pieces[k];
    // The size before the push is the particle's index within its piece. Filling in global order
    // keeps every particle list ascending.
    local[i] = static_cast<u32>(p.particles.size());
    p.particles.push_back(i);
    p.particleData.insert(p.particleData.end(), {d.physicsPositions[4 * size_t(i)], d.physicsPositions[4 * size_t(i) + 1],
                                                 d.physicsPositions[4 * size_t(i) + 2], f.particleInvMasses[i]});
  }
  // 6. Constraints: every piece has every set, some empty.
  for (u32 k = 0; k < next; ++k) {
    ClothPiece& p = pieces[k];
    u32 running = 0, begin = 0;
    for (const ClothFabricSet& set : f.sets) {
      for (u32 c = begin; c < set.constraintEnd; ++c) {
        const u32 a = f.constraintIndices[2 * c], b = f.constraintIndices[2 * c + 1];
        // Each constraint was an edge in step 1, so both ends should lie in one component and
        // therefore one piece.
        if (pieceOf[a] != pieceOf[b]) std::printf("error restvalue pair color not matched!");
        if (pieceOf[a] != k) continue;
        p.fabric.restValues.push_back(f.restValues[c]);
        p.fabric.constraintIndices.insert(p.fabric.constraintIndices.end(), {local[a], local[b]});
        ++running;
      }
      ClothFabricSet copy = set;
      // Ends are rebuilt as running totals of this piece. For global ends 4 and 10, a piece owning
      // one constraint of the first set and two of the second gets 1 and 3. A set without
      // constraints here repeats the previous end and keeps its position, so the setIndex of a
      // phase stays valid in every piece.
      copy.constraintEnd = running;
      p.fabric.sets.push_back(copy);
      begin = set.constraintEnd;
    }
  }
  // 7. Inverse masses and tethers.
  const u32 slots = static_cast<u32>(f.tetherAnchors.size() / P);
  for (ClothPiece& p : pieces) {
    const u32 n = static_cast<u32>(p.particles.size());
    for (u32 g : p.particles) p.fabric.particleInvMasses.push_back(f.particleInvMasses[g]);
    p.fabric.tetherAnchors.assign(static_cast<size_t>(n) * slots, 0);
    p.fabric.tetherLengths.assign(static_cast<size_t>(n) * slots, 0.0f);
    for (u32 l = 0; l < n; ++l)
      for (u32 s = 0; s < slots; ++s) {
        // The stride changes from P to n. With P = 10, n = 4 and slot 1, local particle 2 that is
        // global 7 reads entry 17 and writes entry 6. Its anchor shares the piece because tethers
        // were edges too, so the local number refers to this piece.
        const size_t from = static_cast<size_t>(s) * P + p.particles[l];
        p.fabric.tetherAnchors[static_cast<size_t>(s) * n + l] = local[f.tetherAnchors[from]];
        p.fabric.tetherLengths[static_cast<size_t>(s) * n + l] = f.tetherLengths[from];
      }
    p.fabric.fabricParticleCount = n;
    p.fabric.assetScale = f.assetScale;
  }
  // 8. Triangles in use, given to the piece of their first particle.
  for (u32 t = 0; t + 2 < d.physicsIndexCount; t += 3) {
    const u32 a = d.physicsIndices[t], b = d.physicsIndices[t + 1], c = d.physicsIndices[t + 2];
    if (pieceOf[a] != pieceOf[b] || pieceOf[a] != pieceOf[c]) std::printf("error triangle tuple color not matched!");
    pieces[pieceOf[a]].triangles.insert(pieces[pieceOf[a]].triangles.end(), {local[a], local[b], local[c]});
  }
  // 9.
  for (ClothPiece& p : pieces) {
    p.fabricScale = d.fabricScale;
    p.fabric.phases = f.phases;
  }
}

}  // namespace corvane
