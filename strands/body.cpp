#include "strands/body.h"

#include <cmath>
#include <cstring>

#include "strands/math.h"
#include "strands/mem_allocator.h"
#include "strands/strand_log.h"

namespace hollin {

namespace {

constexpr u64 kSlotSize = 16;
constexpr u64 kSpareBytes = 16;
// Far beyond any real body; keeps the size arithmetic clear of overflow.
constexpr u64 kMaxCapacity = u64(1) << 32;

u64 Round16(u64 v) { return (v + 15) & ~u64(15); }
u64 Round4(u64 v) { return (v + 3) & ~u64(3); }

void ResetBody(BrindleBody* body) {
  if (body->block) FreeAligned(body->block, 16);
  std::memset(body, 0, sizeof *body);
}

bool SharesNode(u16 h0, u16 t0, u16 h1, u16 t1) { return h0 == h1 || h0 == t1 || t0 == h1 || t0 == t1; }

// Removes links whose head or tail names no node, keeping the order of the others.
void DropBadLinks(BrindleBody* body) {
  const u16* head = reinterpret_cast<u16*>(body->linkArrays[BrindleHeadAttribute]);
  const u16* tail = reinterpret_cast<u16*>(body->linkArrays[BrindleTailAttribute]);
  u64 kept = 0;
  for (u64 l = 0; l < body->LinkCount; ++l) {
    if (head[l] >= body->NodeCount || tail[l] >= body->NodeCount) {
      Log("InitializeEnd: dropped link %llu (head %u, tail %u): the body has %llu nodes",
          static_cast<unsigned long long>(l), head[l], tail[l], static_cast<unsigned long long>(body->NodeCount));
      continue;
    }
    if (kept != l) {
      for (int id = 0; id < kLinkAttributeCount; ++id) {
        if (!LinkHasArray(body, id)) continue;
        const u32 size = ElementSize(kLinkAttributes[id].type);
        std::memcpy(body->linkArrays[id] + kept * size, body->linkArrays[id] + l * size, size);
      }
    }
    ++kept;
  }
  body->LinkCount = kept;
}

}  // namespace

BrindleBody* NewBody() {
  auto* body = static_cast<BrindleBody*>(AllocAligned(sizeof(BrindleBody), 4));
  if (body) std::memset(body, 0, sizeof *body);
  return body;
}

void DeleteBody(BrindleBody* body) {
  if (!body) return;
  if (body->block) FreeAligned(body->block, 16);
  FreeAligned(body, 4);
}

u64 BlockSize(u64 nodeCapacity, u64 linkCapacity, u64 attachmentCapacity, u32 nodeVarying, u32 linkVarying) {
  if (nodeCapacity > kMaxCapacity || linkCapacity > kMaxCapacity || attachmentCapacity > kMaxCapacity) return 0;
  u64 size = (u64(kNodeAttributeCount) + u64(kLinkAttributeCount)) * kSlotSize;
  for (int id = 0; id < kNodeAttributeCount; ++id)
    if ((nodeVarying >> id) & 1u) size += Round16(ElementSize(kNodeAttributes[id].type) * nodeCapacity);
  for (int id = 0; id < kLinkAttributeCount; ++id)
    if ((linkVarying >> id) & 1u) size += Round16(ElementSize(kLinkAttributes[id].type) * linkCapacity);
  size += Round16(2 * attachmentCapacity);
  return size + kSpareBytes;
}

bool InitializeBegin(BrindleBody* body, u64 nodeCapacity, u64 linkCapacity, u64 attachmentCapacity,
                     u32 nodeVaryingFlags, u32 linkVaryingFlags, u32 options) {
  ResetBody(body);
  const u32 nodeVarying = (nodeVaryingFlags | 0x3u | NodeArraysOfOptions(options)) & ((1u << kNodeAttributeCount) - 1);
  const u32 linkVarying = (linkVaryingFlags | 0x3u | LinkArraysOfOptions(options)) & ((1u << kLinkAttributeCount) - 1);
  const u64 nodeCap = Round4(nodeCapacity > kMaxCapacity ? kMaxCapacity + 1 : nodeCapacity);
  const u64 linkCap = Round4(linkCapacity > kMaxCapacity ? kMaxCapacity + 1 : linkCapacity);
  const u64 size = BlockSize(nodeCap, linkCap, attachmentCapacity, nodeVarying, linkVarying);
  void* block = size ? AllocAligned(size, 16) : nullptr;
  if (!block) {
    Log("InitializeBegin: no storage for %llu nodes, %llu links, %llu attachments",
        static_cast<unsigned long long>(nodeCapacity), static_cast<unsigned long long>(linkCapacity),
        static_cast<unsigned long long>(attachmentCapacity));
    return false;
  }
  std::memset(block, 0, size);
  body->block = block;
  body->blockSize = size;
  body->NodeCapacity = nodeCap;
  body->LinkCapacity = linkCap;
  body->AttachmentCapacity = attachmentCapacity;
  body->requestedNodeCapacity = nodeCapacity;
  body->requestedLinkCapacity = linkCapacity;
  body->NodeVaryingAttributeFlags = nodeVarying;
  body->LinkVaryingAttributeFlags = linkVarying;
  body->Options = options;
  body->SimulationTime = 0.0f;

  u8* at = static_cast<u8*>(block);
  for (int id = 0; id < kNodeAttributeCount; ++id, at += kSlotSize) body->nodeUniforms[id] = at;
  for (int id = 0; id < kLinkAttributeCount; ++id, at += kSlotSize) body->linkUniforms[id] = at;
  for (int id = 0; id < kNodeAttributeCount; ++id) {
    if (!NodeHasArray(body, id)) continue;
    body->nodeArrays[id] = at;
    at += Round16(ElementSize(kNodeAttributes[id].type) * nodeCap);
  }
  for (int id = 0; id < kLinkAttributeCount; ++id) {
    if (!LinkHasArray(body, id)) continue;
    body->linkArrays[id] = at;
    at += Round16(ElementSize(kLinkAttributes[id].type) * linkCap);
  }
  body->attachments = reinterpret_cast<u16*>(at);

  for (int id = 0; id < kNodeAttributeCount; ++id)
    std::memcpy(body->nodeUniforms[id], kNodeAttributes[id].defaultValue, ElementSize(kNodeAttributes[id].type));
  for (int id = 0; id < kLinkAttributeCount; ++id)
    std::memcpy(body->linkUniforms[id], kLinkAttributes[id].defaultValue, ElementSize(kLinkAttributes[id].type));
  body->NodeUniformAttributeFlags = 0xFFFFFFFFu;
  body->LinkUniformAttributeFlags = 0xFFFFFFFCu;
  return true;
}

void ExpandNodeAttribute(BrindleBody* body, int id) {
  if (id < 0 || id >= kNodeAttributeCount || !NodeHasArray(body, id)) return;
  const u32 size = ElementSize(kNodeAttributes[id].type);
  u8* array = body->nodeArrays[id];
  for (u64 i = 0; i < body->NodeCount; ++i) std::memcpy(array + i * size, body->nodeUniforms[id], size);
  body->NodeUniformAttributeFlags &= ~(1u << id);
}

void ExpandLinkAttribute(BrindleBody* body, int id) {
  if (id < 0 || id >= kLinkAttributeCount || !LinkHasArray(body, id)) return;
  const u32 size = ElementSize(kLinkAttributes[id].type);
  u8* array = body->linkArrays[id];
  for (u64 i = 0; i < body->LinkCount; ++i) std::memcpy(array + i * size, body->linkUniforms[id], size);
  body->LinkUniformAttributeFlags &= ~(1u << id);
}

void SwapLinks(BrindleBody* body, u64 i, u64 j) {
  if (i == j) return;
  for (int id = 0; id < kLinkAttributeCount; ++id) {
    if (!LinkHasArray(body, id)) continue;
    const u32 size = ElementSize(kLinkAttributes[id].type);
    u8 tmp[12];
    u8* a = body->linkArrays[id] + i * size;
    u8* b = body->linkArrays[id] + j * size;
    std::memcpy(tmp, a, size);
    std::memcpy(a, b, size);
    std::memcpy(b, tmp, size);
  }
}

void OrderCompactibleLinks(BrindleBody* body) {
  const u16* head = LinkArray<u16>(body, BrindleHeadAttribute);
  const u16* tail = LinkArray<u16>(body, BrindleTailAttribute);
  const u64 m = body->LinkCount & ~u64(3);
  body->CompactibleLinkCount = 0;
  for (u64 base = 0; base < m; base += 4) {
    for (u64 k = 1; k < 4; ++k) {
      u64 found = body->LinkCount;
      for (u64 j = base + k; j < body->LinkCount; ++j) {
        bool free = true;
        for (u64 g = base; g < base + k && free; ++g) free = !SharesNode(head[j], tail[j], head[g], tail[g]);
        if (free) {
          found = j;
          break;
        }
      }
      if (found == body->LinkCount) {
        body->CompactibleLinkCount = base;
        return;
      }
      SwapLinks(body, base + k, found);
    }
  }
  body->CompactibleLinkCount = m;
}

void InitializeEnd(BrindleBody* body) {
  if (!body->block) return;
  DropBadLinks(body);
  const u64 n = body->NodeCount;
  float* pos = NodeArray<float>(body, BrindlePositionAttribute);
  float* prev = NodeArray<float>(body, BrindlePreviousPositionAttribute);
  std::memcpy(prev, pos, n * 12);

  if (body->Options & kOptionOrientations) {
    float* q = NodeArray<float>(body, BrindleOrientationAttribute);
    float* p = NodeArray<float>(body, BrindlePreviousOrientationAttribute);
    std::memcpy(p, q, n * 12);
  }

  if (LinkHasArray(body, BrindleRestLengthAttribute)) {
    const u16* head = LinkArray<u16>(body, BrindleHeadAttribute);
    const u16* tail = LinkArray<u16>(body, BrindleTailAttribute);
    float* rest = LinkArray<float>(body, BrindleRestLengthAttribute);
    for (u64 l = 0; l < body->LinkCount; ++l)
      rest[l] = Length(LoadV3(pos + 3 * head[l]) - LoadV3(pos + 3 * tail[l]));
  }

  if (LinkHasArray(body, BrindleRestRotationAttribute)) {
    if (!NodeHasArray(body, BrindleOrientationAttribute)) {
      Log("InitializeEnd: rest rotations need node orientations; they stay the identity");
    } else {
      const u16* head = LinkArray<u16>(body, BrindleHeadAttribute);
      const u16* tail = LinkArray<u16>(body, BrindleTailAttribute);
      const float* q = NodeArray<float>(body, BrindleOrientationAttribute);
      float* rest = LinkArray<float>(body, BrindleRestRotationAttribute);
      for (u64 l = 0; l < body->LinkCount; ++l) {
        const Quat h = LoadQuat(q + 3 * head[l]);
        const Quat t = LoadQuat(q + 3 * tail[l]);
        StoreQuat(rest + 3 * l, Mul(t, Conj(h)));
      }
    }
  }

  if (body->Options & kOptionShapeMatching) {
    const float* local = NodeHasArray(body, BrindleLocalPositionAttribute)
                             ? NodeArray<float>(body, BrindleLocalPositionAttribute)
                             : nullptr;
    V3 sum{0, 0, 0};
    for (u64 i = 0; local && i < n; ++i) sum = sum + LoadV3(local + 3 * i);
    const float count = static_cast<float>(n);
    body->LocalCenterOfMass[0] = sum.x / count;
    body->LocalCenterOfMass[1] = sum.y / count;
    body->LocalCenterOfMass[2] = sum.z / count;
  }

  OrderCompactibleLinks(body);
}

u16 AddNode(BrindleBody* body) {
  // Past the requested capacity or 65535 nodes nothing is added.
  if (!body->block || body->NodeCount >= body->requestedNodeCapacity || body->NodeCount >= kMaxNodes) return kNoNode;
  const u64 i = body->NodeCount++;
  // A node added after an expansion reads the uniform value, not the block's zero.
  for (int id = 0; id < kNodeAttributeCount; ++id) {
    if (!NodeHasArray(body, id) || NodeIsUniform(body, id)) continue;
    const u32 size = ElementSize(kNodeAttributes[id].type);
    std::memcpy(body->nodeArrays[id] + i * size, body->nodeUniforms[id], size);
  }
  return static_cast<u16>(i);
}

u32 AddLink(BrindleBody* body, u16 head, u16 tail) {
  if (!body->block || body->LinkCount >= body->requestedLinkCapacity) return kNoLink;
  if (head >= body->requestedNodeCapacity || tail >= body->requestedNodeCapacity || head >= kMaxNodes ||
      tail >= kMaxNodes)
    return kNoLink;
  const u64 l = body->LinkCount++;
  for (int id = 2; id < kLinkAttributeCount; ++id) {
    if (!LinkHasArray(body, id) || LinkIsUniform(body, id)) continue;
    const u32 size = ElementSize(kLinkAttributes[id].type);
    std::memcpy(body->linkArrays[id] + l * size, body->linkUniforms[id], size);
  }
  reinterpret_cast<u16*>(body->linkArrays[BrindleHeadAttribute])[l] = head;
  reinterpret_cast<u16*>(body->linkArrays[BrindleTailAttribute])[l] = tail;
  return static_cast<u32>(l);
}

bool AddAttachment(BrindleBody* body, u16 node) {
  if (!body->block || body->AttachmentCount >= body->AttachmentCapacity || node >= body->requestedNodeCapacity ||
      node >= kMaxNodes)
    return false;
  body->attachments[body->AttachmentCount++] = node;
  return true;
}

void SetNodeLongRangeAttachment(BrindleBody* body, u16 node, u16 anchor, float radius) {
  if (!(body->Options & kOptionLongRange) && !(NodeHasArray(body, 2) && NodeHasArray(body, 3))) return;
  if (node >= body->NodeCount || anchor >= body->NodeCount) return;
  u16* anchors = NodeArray<u16>(body, BrindleLongRangeNodeAttribute);
  float* radii = NodeArray<float>(body, BrindleLongRangeRadiusAttribute);
  if (!anchors || !radii) return;
  anchors[node] = anchor;
  radii[node] = radius;
}

}  // namespace hollin
