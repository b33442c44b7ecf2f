/*
 * Lays out animation attributes, transform buffers, name tables, rigs and whole network
 * definitions as byte blocks that link their parts by offsets instead of pointers. The attribute
 * functions fill a block from emptyAttrib, starting at byte 16; the larger records grow in a
 * Writer and are addressed by offset, because its bytes can move as it grows. Finished blocks are
 * appended whole into larger ones: a pose becomes a transform buffer attribute, which a rig
 * embeds, and name tables go into rigs, messages and networks. This works because a nested block
 * counts its offsets from within itself.
 */
#include "tools/assetkit/network/network_builder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "tools/assetkit/network/attrib_writer.h"

namespace assetkit::network {

namespace {

// Nothing grows here: the attribute must already hold offset + 16 bytes.
void vec(AttribDesc& a, size_t offset, Vec4 v) {
  const f32 f[4] = {v.x, v.y, v.z, v.w};
  std::memcpy(a.bytes.data() + offset, f, 16);
}

// The count goes at 16, the offset of the values (32) at 24 and the values from 32 on, so three
// u32 values ask for 44 bytes. An empty array keeps the offset but has nothing behind it.
template <typename T>
AttribDesc array(u16 type, const std::vector<T>& values, u16 refCount) {
  AttribDesc a = emptyAttrib(type, 32 + values.size() * sizeof(T), refCount);
  put<u32>(a, 16, u32(values.size()));
  put<u64>(a, 24, 32);
  if (!values.empty()) std::memcpy(a.bytes.data() + 32, values.data(), values.size() * sizeof(T));
  return a;
}

}  // namespace

AttribDesc Bool(bool v, u16 rc) {
  AttribDesc a = emptyAttrib(0, 32, rc);
  put<u8>(a, 16, v ? 1 : 0);
  return a;
}
AttribDesc UInt(u32 v, u16 rc) {
  AttribDesc a = emptyAttrib(1, 32, rc);
  put(a, 16, v);
  return a;
}
AttribDesc Int(i32 v, u16 rc) {
  AttribDesc a = emptyAttrib(2, 32, rc);
  put(a, 16, v);
  return a;
}
AttribDesc Float(f32 v, u16 rc) {
  AttribDesc a = emptyAttrib(3, 32, rc);
  put(a, 16, v);
  return a;
}
AttribDesc Vector3(Vec4 v, u16 rc) {
  AttribDesc a = emptyAttrib(4, 32, rc);
  vec(a, 16, v);
  return a;
}
AttribDesc Vector4(Vec4 v, u16 rc) {
  AttribDesc a = emptyAttrib(5, 32, rc);
  vec(a, 16, v);
  return a;
}
AttribDesc BoolArray(const std::vector<bool>& v, u16 rc) {
  // vector<bool> packs its elements and has no data() to copy from, so they are first widened to
  // one byte each.
  std::vector<u8> bytes(v.begin(), v.end());
  return array<u8>(6, bytes, rc);
}
AttribDesc IntArray(const std::vector<i32>& v, u16 rc) { return array<i32>(7, v, rc); }
AttribDesc UIntArray(const std::vector<u32>& v, u16 rc) { return array<u32>(8, v, rc); }
AttribDesc FloatArray(const std::vector<f32>& v, u16 rc) { return array<f32>(9, v, rc); }
AttribDesc FeatherBlendChannelAlphas(const std::vector<f32>& v, u16 rc) { return array<f32>(87, v, rc); }
AttribDesc UpdatePlaybackPos(bool isFraction, bool isAbsolute, f32 value, u16 rc) {
  AttribDesc a = emptyAttrib(10, 32, rc);
  put<u8>(a, 16, isFraction);
  put<u8>(a, 17, isAbsolute);
  put(a, 20, value);
  return a;
}
AttribDesc PlaybackPos(f32 curAdj, f32 prevAdj, f32 curReal, f32 prevReal, f32 delta, bool setAbs, bool inclusiveStart,
                       u16 rc) {
  AttribDesc a = emptyAttrib(11, 48, rc);
  put(a, 16, curAdj);
  put(a, 20, prevAdj);
  put(a, 24, curReal);
  put(a, 28, prevReal);
  put(a, 32, delta);
  put<u8>(a, 36, setAbs);
  put<u8>(a, 37, inclusiveStart);
  return a;
}
AttribDesc UpdateSyncEventPlaybackPos(bool isAbs, SyncPos adj, SyncPos real, SyncPos delta, u16 rc) {
  AttribDesc a = emptyAttrib(12, 48, rc);
  put<u8>(a, 16, isAbs);
  const SyncPos p[3] = {adj, real, delta};
  for (int i = 0; i < 3; ++i) {
    // Index and fraction alternate: adj at 20 and 24, real at 28 and 32, delta at 36 and 40.
    put(a, 20 + 8 * i, p[i].index);
    put(a, 24 + 8 * i, p[i].fraction);
  }
  return a;
}
// The attitude comes first here, in the arguments and in the bytes, while Transform puts the
// position first. Both are Vec4, so the compiler does not notice a swap.
AttribDesc TrajectoryDeltaTransform(Vec4 att, Vec4 pos, u8 flag, u16 rc) {
  AttribDesc a = emptyAttrib(14, 64, rc);
  vec(a, 16, att);
  vec(a, 32, pos);
  put(a, 48, flag);
  return a;
}
AttribDesc Transform(Vec4 pos, Vec4 att, u16 rc) {
  AttribDesc a = emptyAttrib(15, 48, rc);
  vec(a, 16, pos);
  vec(a, 32, att);
  return a;
}
AttribDesc Velocity(Vec4 x, Vec4 y, u16 rc) {
  AttribDesc a = emptyAttrib(16, 48, rc);
  vec(a, 16, x);
  vec(a, 32, y);
  return a;
}
AttribDesc SyncEventTrack(const std::vector<u8>& value, u16 rc) {
  AttribDesc a = emptyAttrib(17, 240, rc);
  // 224 is the 240-byte attribute less its first 16 bytes; a longer value is cut there, a shorter
  // one leaves the tail as emptyAttrib made it.
  if (!value.empty()) std::memcpy(a.bytes.data() + 16, value.data(), std::min<size_t>(value.size(), 224));
  return a;
}
AttribDesc Rig(u32 rigObjectID, u16 rc) {
  AttribDesc a = emptyAttrib(20, 32, rc);
  put<u64>(a, 16, rigObjectID);
  return a;
}
AttribDesc SourceAnim(const SourceAnimDesc& d, u16 rc) {
  AttribDesc a = emptyAttrib(21, 128, rc);
  put(a, 32, d.trajectoryAtStartPos);
  put(a, 48, d.trajectoryAtStartAtt);
  put(a, 64, d.trajectoryAtEndPos);
  put(a, 80, d.trajectoryAtEndAtt);
  put<u64>(a, 96, d.rigToAnimMapID);
  put(a, 108, d.clipStartFraction);
  put(a, 112, d.clipEndFraction);
  put<u8>(a, 116, d.playBackwards ? 1 : 0);
  put(a, 120, d.animID);
  put(a, 124, d.formatType);
  return a;
}
AttribDesc SourceAnim(u32 animID, u8 formatType, u16 rc) {
  SourceAnimDesc d;
  d.animID = animID;
  d.formatType = formatType;
  return SourceAnim(d, rc);
}
AttribDesc ClosestAnimState(u16 rc) { return emptyAttrib(37, 48, rc); }
AttribDesc SmoothFloatOperation(u16 rc) { return emptyAttrib(52, 64, rc); }
AttribDesc RateOfChangeOperation(u16 rc) { return emptyAttrib(53, 48, rc); }
AttribDesc RandomFloatOperation(u32 seed, u16 rc) {
  AttribDesc a = emptyAttrib(54, 32, rc);
  put(a, 16, seed);
  return a;
}
AttribDesc TransitSyncEvents(u32 value, u8 x, u8 y, u16 rc) {
  AttribDesc a = emptyAttrib(61, 32, rc);
  put(a, 16, value);
  put(a, 20, x);
  put(a, 21, y);
  return a;
}
AttribDesc PlaybackPosInit(bool flag, f32 start, u32 third, u16 rc) {
  AttribDesc a = emptyAttrib(67, 32, rc);
  put<u8>(a, 16, flag);
  put(a, 20, start);
  put(a, 24, third);
  return a;
}
AttribDesc BlendWeights(const std::vector<f32>& w, const std::vector<f32>& s, u16 rc) {
  // Both arrays get room for the longer one, while their own lengths are stored separately. Three
  // weights and one value in s give n = 3: w at 40, s at 40 + 12 = 52, 64 bytes in total. With
  // both empty the attribute is 48 bytes and both offsets are 40.
  const u64 n = std::max(w.size(), s.size());
  AttribDesc a = emptyAttrib(86, n ? 40 + 8 * n : 48, rc);
  put<u16>(a, 16, u16(n));
  put<u16>(a, 18, u16(w.size()));
  put<u16>(a, 20, u16(s.size()));
  put<u64>(a, 24, 40);
  put<u64>(a, 32, 40 + 4 * n);
  if (!w.empty()) std::memcpy(a.bytes.data() + 40, w.data(), 4 * w.size());
  if (!s.empty()) std::memcpy(a.bytes.data() + 40 + 4 * n, s.data(), 4 * s.size());
  return a;
}
AttribDesc EmittedMessageMap(const std::vector<EmittedMessage>& entries, u16 rc) {
  const u64 n = entries.size();
  // The status bytes follow the 8-byte entries as an array of their own: two entries lie at 40 and
  // 48, their statuses at 56 and 57. Without entries the attribute keeps its 48-byte minimum and
  // both offsets are zero.
  const u64 statuses = 40 + 8 * n;
  AttribDesc a = emptyAttrib(68, std::max<u64>(48, statuses + n), rc);
  put<u32>(a, 16, u32(n));
  put<u64>(a, 24, n ? 40 : 0);
  put<u64>(a, 32, n ? statuses : 0);
  for (u64 i = 0; i < n; ++i) {
    put<u32>(a, 40 + 8 * i, entries[i].messageID);
    put<u16>(a, 44 + 8 * i, entries[i].target);
    put<u8>(a, statuses + i, entries[i].status);
  }
  return a;
}
AttribDesc Plain(u16 type, u32 size, const std::vector<u8>& value, u16 rc) {
  // A size below 16 is raised to 16, which leaves no room for a value; the copy below is bounded
  // by the attribute's real size, so the subtraction there cannot wrap.
  AttribDesc a = emptyAttrib(type, size < 16 ? 16 : size, rc);
  if (!value.empty()) std::memcpy(a.bytes.data() + 16, value.data(), std::min<size_t>(value.size(), a.bytes.size() - 16));
  return a;
}

// --- transform buffers ---

namespace {
// Byte offsets from the start of the buffer, in the order the parts are stored; `end` is the total
// size.
struct TBLayout {
  u64 bitset, descs, ptrs, pos, att, end;
};
// Positions and attitudes take 16 bytes per channel, with the channel count rounded up to a
// multiple of 4. For n = 5: one bitset word, descs at 56 + 8 + 4 = 68, ptrs at 92, pos at 108
// rounded up to 112, att at 112 + 16 * 8 = 240 and the end at 368.
TBLayout tbLayout(u32 n) {
  const u64 w = (u64(n) + 31) / 32;
  TBLayout l;
  l.bitset = 56;
  l.descs = roundUp(l.bitset + 8 + 4 * w, 4);
  l.ptrs = roundUp(l.descs + 24, 4);
  l.pos = roundUp(l.ptrs + 16, 16);
  l.att = l.pos + 16 * roundUp(n, 4);
  l.end = roundUp(l.att + 16 * roundUp(n, 4), 16);
  return l;
}
}  // namespace

// Takes the size from the same layout the block is written with, so the two cannot drift apart.
u64 TransformBufferSize(u32 n) { return tbLayout(n).end; }

// The pose may list fewer positions or attitudes than it has channels: the missing ones become a
// zero position and the identity rotation. Entries beyond numChannels are ignored.
std::vector<u8> TransformBufferBlock(const PoseDesc& p) {
  const u32 n = p.numChannels;
  const TBLayout l = tbLayout(n);
  Writer w;
  // The whole buffer is reserved at once, so the layout's offsets can be used directly in the
  // writes that follow.
  w.alloc(l.end, 16);
  w.put<u64>(0, l.end);
  w.put<u32>(8, 16);
  w.put<u32>(16, n);
  w.put<u8>(20, p.full ? 1 : 0);
  w.put<u32>(24, 2);
  w.put<u64>(32, l.descs);
  w.put<u64>(40, l.ptrs);
  w.put<u64>(48, l.bitset);
  const u32 words = (n + 31) / 32;
  w.put<u32>(l.bitset, n);
  w.put<u32>(l.bitset + 4, words);
  for (u32 c : p.usedChannels) {
    // A channel past the end would set a bit outside the bitset: with n = 5, channel 40 would pick
    // a second word, at 68, where the descriptors start.
    if (c >= n) continue;
    const size_t word = l.bitset + 8 + 4 * (c / 32);
    u32 v;
    std::memcpy(&v, w.b.data() + word, 4);
    // Bits count from the top of each word: channel 0 is 0x80000000 of word 0, channel 33 is
    // 0x40000000 of word 1. The OR keeps the channels already set and makes duplicates harmless,
    // but needs the word to start at zero.
    w.put<u32>(word, v | (0x80000000u >> (c % 32)));
  }
  const u32 descs[6] = {2, 16, 16, 6, 16, 16};
  w.raw(l.descs, descs, sizeof(descs));
  w.put<u64>(l.ptrs, l.pos);
  w.put<u64>(l.ptrs + 8, l.att);
  for (u32 c = 0; c < n; ++c) {
    const Vec4 pos = c < p.positions.size() ? p.positions[c] : Vec4{};
    const Vec4 att = c < p.attitudes.size() ? p.attitudes[c] : kIdentityQuat;
    // The fourth component is written as zero whatever the pose holds there.
    const f32 fp[4] = {pos.x, pos.y, pos.z, 0.0f};
    const f32 fa[4] = {att.x, att.y, att.z, att.w};
    w.raw(l.pos + 16 * c, fp, 16);
    w.raw(l.att + 16 * c, fa, 16);
  }
  return w.b;
}

AttribDesc TransformBuffer(const PoseDesc& pose, u16 rc) {
  const std::vector<u8> block = TransformBufferBlock(pose);
  AttribDesc a = emptyAttrib(13, 32 + block.size(), rc);
  // The block starts at 32 and its inner offsets count from there, so it is copied in unchanged.
  put<u64>(a, 16, 32);
  std::memcpy(a.bytes.data() + 32, block.data(), block.size());
  return a;
}

// --- ID/string tables ---

std::vector<u8> IdStringTable(const std::vector<IdName>& entries) {
  // Header, ids, string offsets, then the characters. An empty table is the 32-byte header alone,
  // with no arrays.
  Writer w;
  const u32 n = u32(entries.size());
  w.alloc(32, 8);
  w.put<u32>(0, n);
  if (n) {
    const size_t ids = w.alloc(4 * n, 4);
    const size_t offsets = w.alloc(4 * n, 4);
    // The strings are appended from here on, and their offsets count from this point rather than
    // from the table's start.
    const size_t data = w.b.size();
    w.put<u64>(8, ids);
    w.put<u64>(16, offsets);
    w.put<u64>(24, data);
    for (u32 i = 0; i < n; ++i) {
      w.put<u32>(ids + 4 * i, entries[i].id);
      w.put<u32>(offsets + 4 * i, u32(w.b.size() - data));
      // One extra byte per name ends the string, and alignment 1 leaves no gaps: "ab" and "c" get
      // the offsets 0 and 3.
      const size_t s = w.alloc(entries[i].name.size() + 1, 1);
      w.raw(s, entries[i].name.data(), entries[i].name.size());
    }
  }
  w.alloc(0, 8);
  return w.b;
}

std::vector<u8> IdStringTableAsset(const std::vector<IdName>& entries) {
  Writer w;
  w.alloc(8, 8);
  // The table counts offsets from its own start, so it can be placed behind the leading word
  // unchanged; only that word needs to know where it went.
  const size_t t = w.append(IdStringTable(entries), 8);
  w.put<u64>(0, t);
  return w.b;
}

// --- rigs ---

std::vector<u8> Rig(const RigDesc& rig) {
  // The number of parents sets the joint count. Names and bind pose are optional, and their header
  // offsets are written only when the parts exist.
  Writer w;
  const u32 bones = u32(rig.parents.size());
  w.alloc(64, 16);
  w.put<u32>(0, rig.trajectoryBone);
  w.put<u32>(4, rig.characterRootBone);
  w.put<u32>(8, rig.smoothingLimit);
  const size_t h = w.alloc(16 + 4 * bones, 8);
  w.put<u64>(32, h);
  w.put<u32>(h, bones);
  // Counted from the hierarchy record `h`, not from the rig: the parents follow its 16 bytes.
  w.put<u64>(h + 8, 16);
  for (u32 i = 0; i < bones; ++i) w.put<u32>(h + 16 + 4 * i, rig.parents[i]);
  if (!rig.boneNames.empty()) {
    std::vector<IdName> names;
    for (u32 i = 0; i < rig.boneNames.size(); ++i) names.push_back({i, rig.boneNames[i]});
    w.put<u64>(48, w.append(IdStringTable(names), 8));
  }
  if (rig.withBindPose) {
    // Worked on as a copy, because a pose without channels is filled in here: every joint used and
    // the pose marked full. Its empty position and attitude lists then become zero positions and
    // identity rotations in TransformBufferBlock.
    PoseDesc pose = rig.bindPose;
    if (pose.numChannels == 0) {
      pose.numChannels = bones;
      for (u32 i = 0; i < bones; ++i) pose.usedChannels.push_back(i);
      pose.full = true;
    }
    // The complete attribute is embedded, not just the buffer inside it. Alignment 16 is needed to
    // keep its vectors on 16-byte boundaries.
    w.put<u64>(56, w.append(TransformBuffer(pose).bytes, 16));
  }
  w.alloc(0, 16);
  return w.b;
}

// --- network definitions ---

std::vector<u8> NetworkDef(const NetworkDesc& d) {
  // The 320-byte header is reserved first, and its fields are patched as the parts behind it are
  // written. Offsets in the header and in the arrays of nodes, lookups, messages and channel maps
  // count from the start of the definition; further down they count from the record they belong
  // to, so check the subtracted base before moving anything.
  Writer w;
  w.alloc(320, 16);
  // The tool data ends at 144, where the node count begins; longer input is cut.
  w.raw(0, d.toolData.data(), std::min<size_t>(d.toolData.size(), 144));
  const u32 numNodes = u32(d.nodes.size());
  w.put<u32>(144, numNodes);
  w.put<u16>(160, d.numAnimSets);
  w.put<u8>(288, d.flag);

  // Semantic lookups per node type: the union of the semantics its nodes carry.
  std::map<u32, std::vector<u16>> typeSemantics;
  for (const NodeDesc& n : d.nodes) {
    // The set removes duplicates and sorts: nodes of one type carrying {7, 3} and {5} give 3, 5,
    // 7, so semantic 5 has slot 1. Indexing the map also creates an entry for a type without
    // attributes, which therefore still gets a lookup table.
    std::set<u16> s(typeSemantics[n.typeID].begin(), typeSemantics[n.typeID].end());
    for (const NodeDesc::Attrib& a : n.attribs) s.insert(a.semantic);
    typeSemantics[n.typeID].assign(s.begin(), s.end());
  }
  auto slotOf = [&](u32 type, u16 semantic) {
    // The semantic must be one collected above for this type; otherwise the result is the list's
    // length, one past the last slot.
    const std::vector<u16>& s = typeSemantics[type];
    return u32(std::find(s.begin(), s.end(), semantic) - s.begin());
  };

  // Nodes with their arrays and attributes.
  if (numNodes) {
    const size_t array = w.alloc(8 * numNodes, 8);
    w.put<u64>(152, array);
    for (u32 i = 0; i < numNodes; ++i) {
      const NodeDesc& n = d.nodes[i];
      const size_t node = w.alloc(144, 16);
      w.put<u64>(array + 8 * i, node);
      w.put<u32>(node + 0, n.typeID);
      w.put<u16>(node + 4, n.flags);
      w.put<u16>(node + 6, u16(i));
      w.put<u16>(node + 8, n.parent);
      w.put<u16>(node + 10, u16(n.children.size()));
      w.put<u16>(node + 12, n.passThroughChild);
      w.put<u16>(node + 14, u16(n.cpConnections.size()));
      // Nodes of one type get the same number of handles per anim set, whether or not they carry
      // each semantic, because they share one lookup table. A handle whose attribute is absent is
      // left unfilled.
      const u32 perSet = u32(typeSemantics[n.typeID].size());
      const u32 numHandles = perSet * d.numAnimSets;
      w.put<u16>(node + 16, u16(numHandles));
      w.put<u16>(node + 56, n.queueTable);
      w.put<u16>(node + 58, n.outputTable);
      w.put<u64>(node + 80, n.deleteInstanceFn);
      w.put<u64>(node + 88, n.updateConnectionsFn);
      w.put<u64>(node + 96, n.findGeneratingNodeFn);
      w.put<u64>(node + 104, n.initInstanceFn);
      w.put<u64>(node + 112, n.handleMessagesFn);
      if (!n.children.empty()) {
        const size_t c = w.alloc(2 * n.children.size(), 2);
        // Offsets inside a node count from the node itself; an empty list leaves its offset
        // unwritten.
        w.put<u64>(node + 32, c - node);
        for (size_t k = 0; k < n.children.size(); ++k) w.put<u16>(c + 2 * k, n.children[k]);
      }
      if (!n.cpConnections.empty()) {
        const size_t c = w.alloc(4 * n.cpConnections.size(), 2);
        w.put<u64>(node + 40, c - node);
        for (size_t k = 0; k < n.cpConnections.size(); ++k) {
          w.put<u16>(c + 4 * k, n.cpConnections[k].sourceNode);
          w.put<u16>(c + 4 * k + 2, n.cpConnections[k].sourcePin);
        }
      }
      if (numHandles) {
        const size_t handles = w.alloc(24 * numHandles, 8);
        w.put<u64>(node + 48, handles - node);
        for (const NodeDesc::Attrib& a : n.attribs) {
          // An attribute of an anim set the network does not have is dropped, though its semantic
          // has already taken a slot.
          if (a.animSet >= d.numAnimSets) continue;
          // Handles are grouped by anim set, then by slot: with 3 semantics per set, slot 2 of set
          // 1 is handle 5, at byte 120. When a node repeats a semantic within one set, the later
          // attribute takes over the handle.
          const size_t h = handles + 24 * (a.animSet * perSet + slotOf(n.typeID, a.semantic));
          // Appending can move the Writer's storage, so the handle is kept as an offset and filled
          // in afterwards. Attributes are aligned to at least 16 bytes.
          const size_t attr = w.append(a.data.bytes, std::max<u32>(16, a.data.alignment));
          w.put<u64>(h, attr - node);
          w.put<u64>(h + 8, a.data.bytes.size());
          w.put<u32>(h + 16, std::max<u32>(16, a.data.alignment));
        }
      }
      if (!n.nodeSpecificData.empty()) w.put<u64>(node + 136, w.append(n.nodeSpecificData, 16) - node);
    }
  }

  // Semantic lookup tables.
  if (!typeSemantics.empty()) {
    const size_t array = w.alloc(8 * typeSemantics.size(), 8);
    w.put<u32>(264, u32(typeSemantics.size()));
    w.put<u64>(272, array);
    size_t i = 0;
    for (const auto& [type, semantics] : typeSemantics) {
      const size_t t = w.alloc(16, 8);
      w.put<u64>(array + 8 * i++, t);
      w.put<u32>(t, type);
      w.put<u32>(t + 4, u32(semantics.size()));
      // A non-zero lookupLength replaces the number of semantics as the table's length.
      const u32 length = d.lookupLength ? d.lookupLength : d.numSemantics;
      const size_t lookup = w.alloc(length, 1);
      w.put<u64>(t + 8, lookup - t);
      // 255 marks a semantic the type does not carry; the loop below overwrites the entries it
      // does carry with their slots. For the semantics 3, 5, 7 the table reads 255 except for 0,
      // 1, 2 at those indices. Semantics beyond the table are left out.
      for (u32 s = 0; s < length; ++s) w.put<u8>(lookup + s, 255);
      for (size_t k = 0; k < semantics.size(); ++k)
        if (semantics[k] < length) w.put<u8>(lookup + semantics[k], u8(k));
    }
  }

  // Function table sets.
  auto fnSet = [&](size_t field, const std::vector<std::vector<u32>>& tables) {
    // The header field points at the set from the definition's start, while the array and the
    // tables count from the set. A set is written even when there are no tables, with a count of
    // zero.
    const size_t set = w.alloc(16, 8);
    w.put<u64>(field, set);
    w.put<u32>(set, u32(tables.size()));
    w.put<u32>(set + 4, d.numSemantics);
    const size_t array = w.alloc(8 * tables.size(), 8);
    w.put<u64>(set + 8, array - set);
    for (size_t t = 0; t < tables.size(); ++t) {
      const size_t table = w.alloc(8 * u64(d.numSemantics), 8);
      w.put<u64>(array + 8 * t, table - set);
      // Each table has numSemantics entries: a shorter input leaves the rest unfilled, and a
      // longer one is cut.
      for (u32 s = 0; s < d.numSemantics && s < tables[t].size(); ++s) w.put<u64>(table + 8 * s, tables[t][s]);
    }
  };
  fnSet(232, d.queueTables);
  fnSet(240, d.outputCPTables);

  // Name tables.
  if (d.withNodeNames) {
    // Unnamed nodes are skipped, but the ids stay node indices, so the table can have gaps: with
    // only nodes 0 and 2 named, its ids are 0 and 2.
    std::vector<IdName> names;
    for (u32 i = 0; i < numNodes; ++i)
      if (!d.nodes[i].name.empty()) names.push_back({i, d.nodes[i].name});
    w.put<u64>(200, w.append(IdStringTable(names), 8));
  }
  if (!d.messageNames.empty()) w.put<u64>(208, w.append(IdStringTable(d.messageNames), 8));
  if (!d.thirdNames.empty()) w.put<u64>(216, w.append(IdStringTable(d.thirdNames), 8));
  if (!d.eventTracks.empty()) {
    const size_t table = w.alloc(16, 8);
    const size_t entries = w.alloc(16 * d.eventTracks.size(), 8);
    w.put<u64>(224, table);
    w.put<u32>(table, u32(d.eventTracks.size()));
    w.put<u64>(table + 8, entries - table);
    for (size_t i = 0; i < d.eventTracks.size(); ++i) {
      w.put<u64>(entries + 16 * i, d.eventTracks[i].objectID);
      w.put<u32>(entries + 16 * i + 8, d.eventTracks[i].assetType);
    }
  }

  // Message definitions.
  if (!d.messages.empty()) {
    const size_t array = w.alloc(8 * d.messages.size(), 8);
    w.put<u32>(248, u32(d.messages.size()));
    w.put<u64>(256, array);
    for (size_t i = 0; i < d.messages.size(); ++i) {
      const MessageDesc& m = d.messages[i];
      const size_t msg = w.alloc(48, 8);
      w.put<u64>(array + 8 * i, msg);
      // At most 16 bytes, since the offset of the message's block follows at 16.
      w.raw(msg, m.header.data(), std::min<size_t>(m.header.size(), 16));
      if (!m.block.empty()) w.put<u64>(msg + 16, w.append(m.block, 8) - msg);
      w.put<u32>(msg + 24, u32(m.data.size()));
      if (!m.data.empty()) {
        const size_t blocks = w.alloc(8 * m.data.size(), 8);
        w.put<u64>(msg + 32, blocks - msg);
        for (size_t k = 0; k < m.data.size(); ++k) {
          const size_t b = w.alloc(24, 8);
          // Two bases meet here: the block list counts from the message, but the data offset
          // written below counts from its own 24-byte record `b`.
          w.put<u64>(blocks + 8 * k, b - msg);
          w.put<u32>(b + 16, m.data[k].type);
          if (!m.data[k].data.empty()) {
            w.put<u64>(b, w.append(m.data[k].data, 8) - b);
            w.put<u64>(b + 8, m.data[k].data.size());
          }
        }
      }
      if (!m.names.empty()) w.put<u64>(msg + 40, w.append(IdStringTable(m.names), 8) - msg);
    }
  }

  // Definition blocks and the optional part.
  for (size_t i = 0; i < d.blocks.size() && i < 4; ++i) {
    // A copy, because bytes 8 to 15 are replaced by the inner offset whatever the description
    // holds there; the resize makes sure they exist. Only four blocks fit, in the header fields at
    // 168 to 199, before the node names' offset at 200.
    std::vector<u8> bytes = d.blocks[i].bytes;
    if (bytes.size() < 16) bytes.resize(16, 0);
    std::memcpy(bytes.data() + 8, &d.blocks[i].innerOffset, 8);
    w.put<u64>(168 + 8 * i, w.append(bytes, 8));
  }
  if (d.withUpdateTables) {
    const UpdateTablesDesc& u = d.updateTables;
    // The offsets in this part count from `t`, those of the nested node and request lists
    // included, and not from the array entry that holds them.
    const size_t t = w.alloc(96, 8);
    w.put<u64>(296, t);
    w.put<u16>(t, u.root);
    w.put<u8>(t + 2, u.hasPhysics ? 1 : 0);
    auto list = [&](size_t countAt, size_t offsetAt, const std::vector<u16>& ids) {
      // The count is written even for an empty list; its offset is not.
      w.put<u32>(t + countAt, u32(ids.size()));
      if (ids.empty()) return;
      const size_t l = w.alloc(2 * ids.size(), 2);
      w.put<u64>(t + offsetAt, l - t);
      for (size_t i = 0; i < ids.size(); ++i) w.put<u16>(l + 2 * i, ids[i]);
    };
    list(4, 8, u.controlParamNodes);
    list(16, 24, u.requestEmitterNodes);
    list(32, 40, u.deleteWhenInactive);
    w.put<u32>(t + 48, u32(u.emittedRequests.size()));
    if (!u.emittedRequests.empty()) {
      const size_t l = w.alloc(12 * u.emittedRequests.size(), 4);
      w.put<u64>(t + 56, l - t);
      for (size_t i = 0; i < u.emittedRequests.size(); ++i) {
        w.put<u32>(l + 12 * i, u.emittedRequests[i].kind);
        w.put<u32>(l + 12 * i + 4, u.emittedRequests[i].messageID);
        w.put<u16>(l + 12 * i + 8, u.emittedRequests[i].node);
      }
    }
    w.put<u32>(t + 64, u32(u.interests.size()));
    if (!u.interests.empty()) {
      // The whole array comes first and the node lists behind it, so the entries stay 16 bytes
      // apart whatever the lists' lengths.
      const size_t l = w.alloc(16 * u.interests.size(), 8);
      w.put<u64>(t + 72, l - t);
      for (size_t i = 0; i < u.interests.size(); ++i) {
        w.put<u32>(l + 16 * i, u.interests[i].messageID);
        w.put<u32>(l + 16 * i + 4, u32(u.interests[i].nodes.size()));
        if (u.interests[i].nodes.empty()) continue;
        const size_t ids = w.alloc(2 * u.interests[i].nodes.size(), 2);
        w.put<u64>(l + 16 * i + 8, ids - t);
        for (size_t k = 0; k < u.interests[i].nodes.size(); ++k) w.put<u16>(ids + 2 * k, u.interests[i].nodes[k]);
      }
    }
    // 0xFFFFFFFF stands for the real number of node infos. Another value is stored as given, even
    // if it differs from the array written below.
    w.put<u32>(t + 80, u.nodeInfoCount == 0xFFFFFFFF ? u32(u.nodeInfos.size()) : u.nodeInfoCount);
    if (!u.nodeInfos.empty()) {
      const size_t l = w.alloc(16 * u.nodeInfos.size(), 8);
      w.put<u64>(t + 88, l - t);
      for (size_t i = 0; i < u.nodeInfos.size(); ++i) {
        const UpdateTablesDesc::NodeInfo& n = u.nodeInfos[i];
        w.put<u16>(l + 16 * i, n.outputPins);
        w.put<u16>(l + 16 * i + 2, u16(n.activationRequests.size()));
        if (n.activationRequests.empty()) continue;
        const size_t r = w.alloc(8 * n.activationRequests.size(), 4);
        w.put<u64>(l + 16 * i + 8, r - t);
        for (size_t k = 0; k < n.activationRequests.size(); ++k) {
          w.put<u32>(r + 8 * k, n.activationRequests[k].first);
          w.put<u32>(r + 8 * k + 4, n.activationRequests[k].second);
        }
      }
    }
  }

  // Channel maps.
  if (!d.rigToShared.empty()) {
    // rigToShared alone decides whether maps are written; sharedToRig follows with it. Anim sets
    // without a map keep an unfilled entry, and maps beyond numAnimSets are dropped. The map
    // lengths are not stored here.
    for (int which = 0; which < 2; ++which) {
      const auto& maps = which == 0 ? d.rigToShared : d.sharedToRig;
      const size_t array = w.alloc(8 * u64(d.numAnimSets), 8);
      w.put<u64>(which == 0 ? 304 : 312, array);
      for (u16 a = 0; a < d.numAnimSets && a < maps.size(); ++a) {
        const size_t m = w.alloc(4 * maps[a].size(), 4);
        w.put<u64>(array + 8 * a, m);
        w.raw(m, maps[a].data(), 4 * maps[a].size());
      }
    }
  }
  w.alloc(0, 16);
  return w.b;
}

// Rounding up skips at most alignment - 1 bytes, so the extra alignment + misalign + 1 bytes hold
// the data wherever the allocation starts. With alignment 16 and misalign 4, a base ending in 8
// moves 8 bytes to the boundary and 4 beyond it. The data is deliberately off the boundary when
// misalign is not a multiple of the alignment.
AlignedBlob::AlignedBlob(const std::vector<u8>& bytes, size_t alignment, size_t misalign)
    : m_storage(new u8[bytes.size() + alignment + misalign + 1]), m_size(bytes.size()) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(m_storage.get());
  m_data = reinterpret_cast<u8*>(roundUp(base, alignment) + misalign);
  if (!bytes.empty()) std::memcpy(m_data, bytes.data(), bytes.size());
}

// Builds a repeatable test skeleton in which each parent comes before its children. For n = 20:
// joint 0 is the root, 1 the hips, 2 to 5 the spine, and the other 14 joints form limbs of 4, 4, 3
// and 3. The legs start at 6 and 10 under joint 1, the arms at 14 and 17 under joint 5.
RigDesc CharacterRig(u32 n, u32 seed) {
  RigDesc r;
  r.parents.assign(n, 0xFFFFFFFFu);
  if (n > 1) r.parents[1] = 0;
  // Spine: a quarter of the joints after the hips; the rest split into four limbs hanging from
  // spine joints, and each limb a chain.
  const u32 spine = n > 2 ? std::max(1u, (n - 2) / 4) : 0;
  for (u32 i = 2; i < 2 + spine && i < n; ++i) r.parents[i] = i - 1;
  const u32 rest = n > 2 + spine ? n - 2 - spine : 0;
  u32 at = 2 + spine;
  for (u32 limb = 0; limb < 4 && at < n; ++limb) {
    // The first rest % 4 limbs take one joint more, so the lengths add up to `rest` and no joint
    // is left without a parent.
    const u32 len = rest / 4 + (limb < rest % 4 ? 1 : 0);
    const u32 root = limb < 2 ? 1 : 1 + spine;  // legs from the hips, arms from the top of the spine
    for (u32 j = 0; j < len && at < n; ++j, ++at) r.parents[at] = j == 0 ? root : at - 1;
  }
  // An xorshift generator cannot leave zero, so the 1 is added to give seed 0 a usable start. The
  // lambda maps the low 16 bits to the range -1 to 1.
  u32 x = seed * 2654435761u + 1;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return f32(x & 0xFFFF) / 65535.0f * 2 - 1;
  };
  r.bindPose.numChannels = n;
  for (u32 i = 0; i < n; ++i) {
    // Braces evaluate left to right, so the draws go to x, y, z in a fixed order and a seed gives
    // the same rig every time. The y offset stays between 0.15 and 0.25.
    r.bindPose.positions.push_back({0.1f * next(), 0.2f + 0.05f * next(), 0.1f * next(), 0});
    Vec4 q{0.2f * next(), 0.2f * next(), 0.2f * next(), 1};
    // w starts at 1, so the length is at least 1 and the division below cannot meet zero.
    const f32 l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    r.bindPose.attitudes.push_back({q.x / l, q.y / l, q.z / l, q.w / l});
    r.bindPose.usedChannels.push_back(i);
  }
  r.bindPose.full = true;
  return r;
}

}  // namespace assetkit::network
