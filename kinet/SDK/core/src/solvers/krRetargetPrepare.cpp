// Preparation of a retarget solver for one pair of rigs: joints paired through their retarget
// indices, packed four to a packet (simple entries lane for lane on both sides, chains one lane
// of consecutive packets), and each lane's frames, limits and flips gathered from the mappings.
#include <cmath>
#include <cstring>

#include "kinet/solvers/krRetarget.h"

namespace KR::Retarget {

namespace {

// Read as a float this pattern is a NaN, so a set lane mask has to be used by its bits and never
// by its numeric value.
constexpr u32 kAllBits = 0xFFFFFFFFu;

f32 bitsAsFloat(u32 bits) {
  f32 f;
  std::memcpy(&f, &bits, 4);
  return f;
}
f32 mask(bool set) { return bitsAsFloat(set ? kAllBits : 0u); }

// A divisor smaller in size than 1e-6 gives 0 instead of a huge or infinite ratio. Two zero
// weights therefore give 0, not 1, and 0.5 over 0.25 gives 2.
f32 ratio(f32 mine, f32 other) { return std::fabs(other) - 1e-6f < 0.0f ? 0.0f : mine / other; }

f32 clamp01OrZero(f32 d) { return d > 0.0f ? (d < 1.0f ? d : 1.0f) : 0.0f; }  // NaN gives 0

// One rig as seen during preparation. It borrows the mapping and hierarchy, and record does no
// bounds check, so callers pass joints they have already found to be non-negative.
struct Side {
  const AttribDataRigRetargetMapping* mapping;
  const RetargetHierarchy* hierarchy;
  u32 numJoints;
  const RetargetJointRecord& record(i64 joint) const { return mapping->m_body->jointRecords[joint]; }
};

// Packs one side's joints into packets. prepare runs it once per side with `self` and `other`
// swapped, and the pointer members lead to that side's fields in the solver, so results land there
// directly. `target` is the target rig in both runs, because the test for a simple entry must give
// the same answer on both sides for the lanes to match.
struct Builder {
  RetargetSolver& s;
  const Side& self;
  const Side& other;
  const Side& target;
  bool isSource;
  RetargetPacket* packets;
  u32* numPackets;
  u32* firstChainPacket;

  i32 joint(const RetargetEntry& e) const { return isSource ? e.sourceJoint : e.targetJoint; }
  i32 otherJoint(const RetargetEntry& e) const { return isSource ? e.targetJoint : e.sourceJoint; }
  u32 length(const RetargetEntry& e) const { return isSource ? e.sourceLength : e.targetLength; }
  u32 otherLength(const RetargetEntry& e) const { return isSource ? e.targetLength : e.sourceLength; }

  // Resets the whole capacity, not just the packets in use last time, so lanes left unfilled by
  // build read as unused with ratios of 1.
  void clear() {
    const u32 p = s.packetCapacity;
    for (u32 k = 0; k < p; ++k) {
      RetargetPacket& pk = packets[k];
      std::memset(&pk, 0, sizeof(pk));
      for (u32 l = 0; l < 4; ++l) pk.rotationRatio[l] = pk.positionRatio[l] = 1.0f;
      pk.previous = pk.next = -1;
      pk.simple = pk.rotationRatiosAllOne = pk.positionRatiosAllOne = 1;
    }
    *firstChainPacket = p;
    // This flag belongs to the solver and not to one side, so the target build, which runs second,
    // starts it afresh.
    s.blendWithBindPose = 0;
  }

  void setLane(RetargetPacket& pk, u32 l, i32 j, u32 group) {
    const i32 parent = self.hierarchy->parent(j);
    pk.joint[l] = u32(j);
    // A root joint stores parent 0, which is also a valid joint number, so parentJoint means
    // something only where hasParent is set.
    pk.parentJoint[l] = parent >= 0 ? u32(parent) : 0;
    pk.hasParent[l] = parent >= 0;
    pk.used[l] = 1;
    pk.firstPacket = group;
  }
  void setRatios(RetargetPacket& pk, u32 l, f32 rot, f32 pos) {
    pk.rotationRatio[l] = rot;
    pk.positionRatio[l] = pos;
    // The all-one flags cover the whole packet: one lane with another ratio clears them, and
    // setting 1 in a later lane does not bring them back.
    if (rot != 1.0f) pk.rotationRatiosAllOne = 0, s.blendWithBindPose = 1;
    if (pos != 1.0f) pk.positionRatiosAllOne = 0, s.blendWithBindPose = 1;
  }

  // Level 0 places the simple entries, then each level places the chains of that length, shortest
  // first. `c` is the current packet, `l` the lane and `g` the first packet of the open group.
  // Three single joints fill lanes 0 to 2 of packet 0; a chain of two then takes lane 3 of packets
  // 0 and 1, and the next group opens at packet 2. Both chainLengths calls must have run before
  // this.
  PrepareResult build() {
    clear();
    const u32 numEntries = s.numRetargetEntries;
    u32 maxLength = 1;
    for (u32 i = 0; i < numEntries; ++i)
      if (length(s.entries[i]) > maxLength) maxLength = length(s.entries[i]);
    const u64 p = s.packetCapacity;
    u64 c = 0, l = 0, g = 0;
    i64 lastWritten = -1;
    for (u32 level = 0; level <= maxLength; ++level) {
      for (u32 i = 0; i < numEntries; ++i) {
        const RetargetEntry& e = s.entries[i];
        // An index found on only one rig has no partner and gets no lane.
        if (e.sourceJoint < 0 || e.targetJoint < 0) continue;
        const u32 len = length(e), otherLen = otherLength(e);
        const i32 entryJoint = joint(e), otherEntryJoint = otherJoint(e);
        const f32 c1 = self.record(entryJoint).chainCurvature, c2 = other.record(otherEntryJoint).chainCurvature;
        // Simple means the joints pair one to one: equal lengths, the same curvature or a single
        // joint, and no limit propagation on a longer target chain. Each condition is symmetric or
        // reads the target alone, so both builds choose alike.
        const bool simple = e.sourceLength == e.targetLength && (c1 == c2 || len == 1) &&
                            (e.targetLength < 2 || target.record(e.targetJoint).limitPropagates == 0);
        if (simple ? level != 0 : level != len) continue;
        i32 j = entryJoint, o = otherEntryJoint;
        if (simple) {
          for (u32 k = len; k >= 1; --k) {
            // Covers both running out of packets and running out of parents before the run's
            // length is used up.
            if (c >= p || j < 0 || o < 0) return PrepareResult::kTooFewPackets;
            RetargetPacket& pk = packets[c];
            setLane(pk, u32(l), j, u32(g));
            pk.previous = pk.next = -1;
            pk.lastPacket = u32(g);
            // Upper and lower name the same joint, as there is nothing to interpolate between.
            pk.otherUpper[l] = pk.otherLower[l] = u32(o);
            const RetargetJointRecord& mine = self.record(j);
            const RetargetJointRecord& theirs = other.record(o);
            setRatios(pk, u32(l), ratio(mine.rotationWeight, theirs.rotationWeight),
                      ratio(mine.positionWeight, theirs.positionWeight));
            if (i64(c) > lastWritten) lastWritten = i64(c);
            if (l == 3) {
              ++c;
              g = c;
              l = 0;
            } else {
              ++l;
            }
            j = self.hierarchy->parent(j);
            o = other.hierarchy->parent(o);
          }
          continue;
        }
        // A chain needs `len` consecutive packets from the group's start, so the room is checked
        // before any of them is written.
        if (g + len > p) return PrepareResult::kTooFewPackets;
        for (u32 step = 0; step < len; ++step) {
          // The walk starts at the deepest joint, so `k` falls from len to 1 and the first packet
          // of a group holds the deep end. `previous` therefore leads to deeper joints and `next`
          // towards the root.
          const u32 k = len - step;
          c = g + step;
          if (j < 0) return PrepareResult::kTooFewPackets;
          RetargetPacket& pk = packets[c];
          setLane(pk, u32(l), j, u32(g));
          pk.previous = step == 0 ? -1 : i32(c - 1);
          pk.next = i32(c + 1);
          pk.simple = 0;
          // Lengths never decrease from level to level, so the latest chain in a group is the
          // longest and its last packet holds for the whole group.
          pk.lastPacket = u32(g + len - 1);
          if (c < *firstChainPacket) *firstChainPacket = u32(c);
          // The interpolation point along the other side's chain.
          const f32 u = f32(k) / f32(len);
          // Maps the joint's position through this side's curve, then inverts the other side's
          // curve to find the matching position there. The curve c*u*u + (1-c)*u keeps 0 and 1
          // fixed. With both curvatures 0.5 and u = 0.5 the first step gives 0.375, the radicand
          // is 0.25 + 0.75 = 1, and the result is 0.5 again.
          f32 d = clamp01OrZero(c1 * u * u + (1.0f - c1) * u);
          // Near zero curvature the other curve is a straight line, so `d` already is the answer
          // and the division by 2*c2 is avoided.
          if (std::fabs(c2) > 1e-6f) {
            const f32 radicand = (1.0f - c2) * (1.0f - c2) + 4.0f * c2 * d;
            d = radicand >= 0.0f ? clamp01OrZero((c2 - 1.0f + std::sqrt(radicand)) / (2.0f * c2)) : 0.0f;
          }
          // Scales the position to joints of the other chain, counted from its top. For len 2
          // against otherLen 3 without curvature, k = 1 gives x = 1.5: halfway between the first
          // and second joint. k = 2 gives x = 3, the deepest joint itself.
          const f32 x = f32(otherLen) * d;
          const f32 n = std::floor(x);
          const f32 fraction = x - n;
          i32 upper = otherEntryJoint, lower = otherEntryJoint;
          // Climbs from the deep end until `lower` is joint n + 1 and `upper` joint n. When n
          // equals the full length no step is taken and both stay on the deepest joint.
          for (i64 walk = i64(otherLen) - i64(n); walk > 0 && upper >= 0; --walk) {
            lower = upper;
            upper = other.hierarchy->parent(upper);
          }
          // With n = 0 the point lies above the chain's first joint. The joint found there is
          // outside the chain, so it is not used, and a weight of 1 stands in for it below.
          const bool hasUpper = n != 0.0f && upper >= 0;
          pk.hasUpper[l] = hasUpper;
          pk.otherUpper[l] = hasUpper ? u32(upper) : 0;
          pk.otherLower[l] = u32(lower);
          pk.fraction[l] = fraction;
          const RetargetJointRecord& mine = self.record(j);
          const RetargetJointRecord& low = other.record(lower);
          const f32 rotUpper = hasUpper ? other.record(upper).rotationWeight : 1.0f;
          const f32 posUpper = hasUpper ? other.record(upper).positionWeight : 1.0f;
          setRatios(pk, u32(l),
                    ratio(mine.rotationWeight, rotUpper * (1.0f - fraction) + low.rotationWeight * fraction),
                    ratio(mine.positionWeight, posUpper * (1.0f - fraction) + low.positionWeight * fraction));
          if (i64(c) > lastWritten) lastWritten = i64(c);
          j = self.hierarchy->parent(j);
        }
        // The loop linked each packet to its successor; the group's last one has none.
        packets[g + len - 1].next = -1;
        if (l == 3) {
          g = g + len;
          l = 0;
        } else {
          ++l;
        }
        // The next entry begins at the group's first packet again, either in the next lane or in a
        // new group.
        c = g;
      }
    }
    *numPackets = u32(lastWritten + 1);
    return PrepareResult::kOk;
  }
};

// Turns per-joint records into rows indexed by component and then lane, so one row holds the same
// component of four joints. Missing joints and parents get zero positions and the identity
// quaternion 0, 0, 0, 1.
void gatherFrames(const Side& side, const RetargetPacket* packets, PacketFrames* frames, u32 count) {
  for (u32 k = 0; k < count; ++k) {
    const RetargetPacket& pk = packets[k];
    PacketFrames& f = frames[k];
    for (u32 l = 0; l < 4; ++l) {
      const bool used = pk.used[l] != 0;
      const bool parent = used && pk.hasParent[l] != 0;
      const RetargetJointRecord* r = used ? &side.record(pk.joint[l]) : nullptr;
      const RetargetJointRecord* pr = parent ? &side.record(pk.parentJoint[l]) : nullptr;
      for (u32 i = 0; i < 3; ++i) {
        f.row[PacketFrames::kOffsetPos + i][l] = r ? r->offsetPosition[i] : 0.0f;
        f.row[PacketFrames::kFramePos + i][l] = r ? r->framePosition[i] : 0.0f;
        f.row[PacketFrames::kParentFramePos + i][l] = pr ? pr->framePosition[i] : 0.0f;
      }
      for (u32 i = 0; i < 4; ++i) {
        const f32 id = i == 3 ? 1.0f : 0.0f;
        f.row[PacketFrames::kOffsetRot + i][l] = r ? r->offsetRotation[i] : id;
        f.row[PacketFrames::kFrameRot + i][l] = r ? r->frameRotation[i] : id;
        f.row[PacketFrames::kParentFrameRot + i][l] = pr ? pr->frameRotation[i] : id;
      }
      f.row[PacketFrames::kLaneMask][l] = mask(used);
    }
  }
}

// Unused lanes: zero positions and identity rotations; lanes without a parent: zero and identity
// in the parent vectors.
void applyMasks(const RetargetPacket& pk, PacketFrames& f) {
  for (u32 l = 0; l < 4; ++l) {
    const bool used = pk.used[l] != 0;
    const bool parent = used && pk.hasParent[l] != 0;
    for (u32 i = 0; i < 3; ++i) {
      if (!used) f.row[PacketFrames::kOffsetPos + i][l] = f.row[PacketFrames::kFramePos + i][l] = 0.0f;
      if (!parent) f.row[PacketFrames::kParentFramePos + i][l] = 0.0f;
    }
    for (u32 i = 0; i < 4; ++i) {
      const f32 id = i == 3 ? 1.0f : 0.0f;
      if (!used) f.row[PacketFrames::kOffsetRot + i][l] = f.row[PacketFrames::kFrameRot + i][l] = id;
      if (!parent) f.row[PacketFrames::kParentFrameRot + i][l] = id;
    }
  }
}

// The entry's joint is the deepest joint of the longest run of joints sharing its index.
PrepareResult chainLengths(RetargetSolver& s, const Side& side, bool isSource) {
  const i32* index = side.mapping->m_body->retargetIndex;
  for (u32 j = 0; j < side.numJoints; ++j) {
    const i32 m = index[j];
    if (m == -1) continue;
    // -1 means the joint is not retargeted; other negative values and those past the entry table
    // are errors, caught before they index s.entries.
    if (m < 0 || u32(m) >= s.numRetargetEntries) return PrepareResult::kBadIndex;
    u32 len = 1;
    // The bound on `len` ends the climb even if the parent links form a loop.
    for (i32 a = side.hierarchy->parent(j); a >= 0 && index[a] == m && len <= side.numJoints;
         a = side.hierarchy->parent(a))
      ++len;
    RetargetEntry& e = s.entries[m];
    u32& entryLength = isSource ? e.sourceLength : e.targetLength;
    i32& entryJoint = isSource ? e.sourceJoint : e.targetJoint;
    if (len > entryLength) entryLength = len, entryJoint = i32(j);
  }
  return PrepareResult::kOk;
}

// Zero has to be refused as well, since prepare divides by the source scale.
bool validScale(f32 s) { return std::isfinite(s) && s > 0.0f; }

}  // namespace

// Rebuilds everything derived from the two mappings, and the order matters: entries are reset,
// both sides' lengths measured, then packets built, since pairing needs both lengths. Frames,
// limits and flips follow from the packets. The solver's arrays must already be in place with
// their capacity set.
PrepareResult prepare(RetargetSolver& s, const AttribDataRigRetargetMapping& sourceMapping, u32 sourceJointCount,
                      const RetargetHierarchy& sourceHierarchy, const AttribDataRigRetargetMapping& targetMapping,
                      u32 targetJointCount, const RetargetHierarchy& targetHierarchy) {
  // Cleared first and set only at the end, so any early return leaves the solver marked as
  // unprepared.
  s.prepared = 0;
  if (sourceMapping.m_numJoints != sourceJointCount || sourceHierarchy.numJoints != sourceJointCount ||
      targetMapping.m_numJoints != targetJointCount || targetHierarchy.numJoints != targetJointCount)
    return PrepareResult::kJointCountMismatch;
  if (s.maxRigJoints < sourceJointCount) return PrepareResult::kTooFewRigJoints;
  if (!validScale(sourceMapping.m_body->rigScale) || !validScale(targetMapping.m_body->rigScale))
    return PrepareResult::kBadScale;

  const Side source{&sourceMapping, &sourceHierarchy, sourceJointCount};
  const Side target{&targetMapping, &targetHierarchy, targetJointCount};
  // 1. entries
  for (u32 i = 0; i < s.numRetargetEntries; ++i) s.entries[i] = {-1, -1, 0, 0};
  // 2. chain lengths
  PrepareResult r = chainLengths(s, source, true);
  if (r == PrepareResult::kOk) r = chainLengths(s, target, false);
  if (r != PrepareResult::kOk) return r;
  // 3 to 5. packets and frames of both sides
  Builder sourceBuilder{s, source, target, target, true, s.sourcePackets, &s.numSourcePackets,
                        &s.firstSourceChainPacket};
  if ((r = sourceBuilder.build()) != PrepareResult::kOk) return r;
  gatherFrames(source, s.sourcePackets, s.sourceFrames, s.numSourcePackets);
  Builder targetBuilder{s, target, source, target, false, s.targetPackets, &s.numTargetPackets,
                        &s.firstTargetChainPacket};
  if ((r = targetBuilder.build()) != PrepareResult::kOk) return r;
  gatherFrames(target, s.targetPackets, s.targetFrames, s.numTargetPackets);

  // 6. scales, limits and flips
  for (u32 i = 0; i < 4; ++i) {
    s.targetScale[i] = targetMapping.m_body->rigScale;
    s.inverseSourceScale[i] = 1.0f / sourceMapping.m_body->rigScale;
  }
  // limits[k] is shared by target packet k and source packet k, so the larger count is cleared.
  // With 5 source and 3 target packets, elements 3 and 4 receive source flips only.
  const u32 numLimits = s.numSourcePackets > s.numTargetPackets ? s.numSourcePackets : s.numTargetPackets;
  for (u32 k = 0; k < numLimits; ++k) std::memset(&s.limits[k], 0, sizeof(PacketLimits));
  for (u32 k = 0; k < s.numTargetPackets; ++k) {
    const RetargetPacket& pk = s.targetPackets[k];
    PacketLimits& lim = s.limits[k];
    bool anyLimit = false, anyPropagation = false;
    for (u32 l = 0; l < 4; ++l) {
      const bool used = pk.used[l] != 0;
      const RetargetJointRecord* rec = used ? &target.record(pk.joint[l]) : nullptr;
      const bool limited = rec && rec->hasLimit;
      anyLimit |= limited;
      lim.row[PacketLimits::kLimitMask][l] = mask(limited);
      // An unused lane takes the flag of the nearest used lane down its chain.
      bool propagates = rec && rec->limitPropagates;
      // A shorter chain leaves its lane unused in the later packets of its group. For lengths 2
      // and 3 sharing a group, the third packet has no joint in the first chain's lane and takes
      // the flag from the second packet.
      if (!used)
        for (i32 q = pk.previous; q >= 0; q = s.targetPackets[q].previous)
          if (s.targetPackets[q].used[l]) {
            propagates = target.record(s.targetPackets[q].joint[l]).limitPropagates != 0;
            break;
          }
      anyPropagation |= propagates;
      lim.row[PacketLimits::kPropagationMask][l] = mask(propagates);
      // Bit b of the flags selects row b: a value of 5 sets rows 0 and 2 for this lane.
      for (u32 b = 0; b < 6; ++b) lim.row[PacketLimits::kTargetFlip + b][l] = mask(rec && (rec->flipFlags >> b) & 1);
      lim.row[PacketLimits::kPositionMask][l] = mask(rec && rec->keepBindPosition == 0);
    }
    lim.anyLimit = anyLimit;
    lim.anyPropagation = anyPropagation;
    // Without a limited lane the frames and ranges stay all zero, not identity, so they hold
    // usable values only when anyLimit is set.
    if (anyLimit)
      for (u32 l = 0; l < 4; ++l) {
        const bool used = pk.used[l] != 0;
        const RetargetJointRecord* rec = used ? &target.record(pk.joint[l]) : nullptr;
        for (u32 i = 0; i < 4; ++i) {
          const f32 id = i == 3 ? 1.0f : 0.0f;
          lim.row[PacketLimits::kFrameA + i][l] = rec ? rec->limitFrameA[i] : id;
          lim.row[PacketLimits::kFrameB + i][l] = rec ? rec->limitFrameB[i] : id;
        }
        for (u32 i = 0; i < 3; ++i) {
          lim.row[PacketLimits::kLow + i][l] = rec ? rec->limitLow[i] : 0.0f;
          lim.row[PacketLimits::kHigh + i][l] = rec ? rec->limitHigh[i] : 0.0f;
        }
      }
  }
  // Runs after the clearing above and writes only the source flip rows, so the target data in the
  // same elements survives.
  for (u32 k = 0; k < s.numSourcePackets; ++k) {
    const RetargetPacket& pk = s.sourcePackets[k];
    for (u32 l = 0; l < 4; ++l) {
      const RetargetJointRecord* rec = pk.used[l] ? &source.record(pk.joint[l]) : nullptr;
      for (u32 b = 0; b < 6; ++b)
        s.limits[k].row[PacketLimits::kSourceFlip + b][l] = mask(rec && (rec->flipFlags >> b) & 1);
    }
  }
  s.sourceJointCount = sourceJointCount;
  s.targetJointCount = targetJointCount;
  s.prepared = 1;
  return PrepareResult::kOk;
}

// Replaces the scale taken from the target mapping without checking it; the next successful
// prepare puts the mapping's value back.
void setTargetScale(RetargetSolver& s, f32 scale) {
  for (u32 i = 0; i < 4; ++i) s.targetScale[i] = scale;
}

// Patches the gathered frames, not the mapping, so a new prepare discards the change. All target
// packets are scanned because the joint may also appear as the parent of lanes elsewhere.
void setJointOffsets(RetargetSolver& s, u32 targetJoint, const f32 offsetPosition[3], const f32 offsetRotation[4],
                     const f32 frameRotation[4]) {
  for (u32 k = 0; k < s.numTargetPackets; ++k) {
    const RetargetPacket& pk = s.targetPackets[k];
    PacketFrames& f = s.targetFrames[k];
    bool first = true;
    for (u32 l = 0; l < 4; ++l) {
      if (!pk.used[l]) continue;
      // Within one packet only the first lane holding the joint takes the new offsets.
      if (first && pk.joint[l] == targetJoint) {
        first = false;
        for (u32 i = 0; i < 3; ++i) f.row[PacketFrames::kOffsetPos + i][l] = offsetPosition[i];
        for (u32 i = 0; i < 4; ++i) {
          f.row[PacketFrames::kOffsetRot + i][l] = offsetRotation[i];
          f.row[PacketFrames::kFrameRot + i][l] = frameRotation[i];
        }
      }
      // Children keep a copy of their parent's frame rotation, which must change along with it;
      // frame positions are left alone.
      if (pk.hasParent[l] && pk.parentJoint[l] == targetJoint)
        for (u32 i = 0; i < 4; ++i) f.row[PacketFrames::kParentFrameRot + i][l] = frameRotation[i];
    }
    applyMasks(pk, f);
  }
}

}  // namespace KR::Retarget
