#pragma once
// BrindleBody: nodes, links and attachments with their attribute storage in one block.
#include "common/base/types.h"
#include "strands/attributes.h"

namespace hollin {

// Adders answer this when they refuse (past a capacity, past 65535 nodes, bad index); AddLink
// answers the same 0xFFFF as AddNode, widened to its 32-bit result.
inline constexpr u16 kNoNode = 0xFFFF;
inline constexpr u32 kNoLink = 0xFFFF;
inline constexpr u64 kMaxNodes = 65535;

struct BrindleBody {
  u64 NodeCapacity;
  u64 NodeCount;
  u32 NodeVaryingAttributeFlags;
  u8* nodeArrays[kNodeAttributeCount];
  u32 NodeUniformAttributeFlags;
  u8* nodeUniforms[kNodeAttributeCount];
  u64 LinkCapacity;
  u64 LinkCount;
  u32 LinkVaryingAttributeFlags;
  u8* linkArrays[kLinkAttributeCount];
  u64 CompactibleLinkCount;
  u32 LinkUniformAttributeFlags;
  u8* linkUniforms[kLinkAttributeCount];
  u64 AttachmentCapacity;
  u64 AttachmentCount;
  u16* attachments;
  float LocalCenterOfMass[3];
  u32 Options;
  float SimulationTime;
  void* block;
  u64 blockSize;
  // The capacities as the caller asked them; the adders refuse beyond these.
  u64 requestedNodeCapacity;
  u64 requestedLinkCapacity;
};

BrindleBody* NewBody();
void DeleteBody(BrindleBody* body);

// Storage steps of InitializeBegin. Returns false (body left empty, capacities 0) when the
// block cannot be sized or obtained.
bool InitializeBegin(BrindleBody* body, u64 nodeCapacity, u64 linkCapacity, u64 attachmentCapacity,
                     u32 nodeVaryingFlags, u32 linkVaryingFlags, u32 options);
void InitializeEnd(BrindleBody* body);

// Size in bytes of the block for these capacities and varying words; 0 on overflow.
u64 BlockSize(u64 nodeCapacity, u64 linkCapacity, u64 attachmentCapacity, u32 nodeVarying, u32 linkVarying);

void ExpandNodeAttribute(BrindleBody* body, int id);
void ExpandLinkAttribute(BrindleBody* body, int id);
void SwapLinks(BrindleBody* body, u64 i, u64 j);
void OrderCompactibleLinks(BrindleBody* body);

u16 AddNode(BrindleBody* body);
u32 AddLink(BrindleBody* body, u16 head, u16 tail);
bool AddAttachment(BrindleBody* body, u16 node);
void SetNodeLongRangeAttachment(BrindleBody* body, u16 node, u16 anchor, float radius);

inline bool NodeHasArray(const BrindleBody* b, int id) { return (b->NodeVaryingAttributeFlags >> id) & 1u; }
inline bool LinkHasArray(const BrindleBody* b, int id) { return (b->LinkVaryingAttributeFlags >> id) & 1u; }
inline bool NodeIsUniform(const BrindleBody* b, int id) { return (b->NodeUniformAttributeFlags >> id) & 1u; }
inline bool LinkIsUniform(const BrindleBody* b, int id) { return (b->LinkUniformAttributeFlags >> id) & 1u; }

// The per-node array of an attribute, expanded first when it still reads its uniform value;
// null when the attribute has no array.
template <typename T = u8>
T* NodeArray(BrindleBody* b, int id) {
  if (!NodeHasArray(b, id)) return nullptr;
  if (NodeIsUniform(b, id)) ExpandNodeAttribute(b, id);
  return reinterpret_cast<T*>(b->nodeArrays[id]);
}
template <typename T = u8>
T* LinkArray(BrindleBody* b, int id) {
  if (!LinkHasArray(b, id)) return nullptr;
  if (LinkIsUniform(b, id)) ExpandLinkAttribute(b, id);
  return reinterpret_cast<T*>(b->linkArrays[id]);
}
inline float NodeUniformFloat(const BrindleBody* b, int id) {
  return *reinterpret_cast<const float*>(b->nodeUniforms[id]);
}
inline float LinkUniformFloat(const BrindleBody* b, int id) {
  return *reinterpret_cast<const float*>(b->linkUniforms[id]);
}

}  // namespace hollin
