/*
 * Reads and writes single attribute values, either the one uniform slot an attribute has for the
 * whole body or its elements in the per-node and per-link arrays. Calls check storage, id and type
 * before touching memory, and the varying ones then get their pointer through NodeArray or
 * LinkArray. Those expand an attribute that is still uniform, so even a varying getter can change
 * the body and takes it non-const. Setting a uniform value raises the attribute's uniform flag,
 * which makes readers use the slot until the next array access expands it.
 */
#include "strands/body_access.h"

#include <cstring>

#include "strands/math.h"

namespace hollin {

namespace {

bool ValidNode(int id) { return id >= 0 && id < kNodeAttributeCount; }
bool ValidLink(int id) { return id >= 0 && id < kLinkAttributeCount; }
// Indexes the table unchecked, so the id must have passed ValidNode first. Callers that need the
// type put ValidNode on the left of && for this reason.
BrindleAttributeType NodeType(int id) { return kNodeAttributes[id].type; }
BrindleAttributeType LinkType(int id) { return kLinkAttributes[id].type; }

// The value of a float given to a uniform setter, padded with zeros to the widest element.
void PaddedFloat(float value, u8 (&bytes)[12]) {
  std::memset(bytes, 0, sizeof bytes);
  std::memcpy(bytes, &value, 4);
}

// A per-node array usable by this access: valid id, array present, node in range, type fits.
u8* NodeElementArray(BrindleBody* b, int id, u64 node, bool typeOk) {
  // The order matters: NodeHasArray shifts by id, so the id is checked before it. The node is
  // compared with NodeCount, not the capacity, so nodes reserved but not yet added are refused.
  if (!b->block || !ValidNode(id) || !typeOk || !NodeHasArray(b, id) || node >= b->NodeCount) return nullptr;
  return NodeArray(b, id);
}

}  // namespace

// Copies the first four bytes of the slot whatever the type, so a three-float attribute answers
// its first component.
float GetNodeUniformFloat(const BrindleBody* b, int id) {
  if (!b->block || !ValidNode(id)) return 0.0f;
  float v;
  std::memcpy(&v, b->nodeUniforms[id], 4);
  return v;
}

void SetNodeUniformFloat(BrindleBody* b, int id, float value) {
  // The anchor index is an index, not a value a float can set meaningfully; refused like Head.
  if (!b->block || !ValidNode(id) || NodeType(id) == kTypeIndex16) return;
  u8 bytes[12];
  PaddedFloat(value, bytes);
  // Copies a whole element, so the zeros behind the float matter: setting 2.0 on a three-float
  // attribute stores (2, 0, 0).
  std::memcpy(b->nodeUniforms[id], bytes, ElementSize(NodeType(id)));
  b->NodeUniformAttributeFlags |= 1u << id;
}

float GetLinkUniformFloat(const BrindleBody* b, int id) {
  if (!b->block || !ValidLink(id)) return 0.0f;
  float v;
  std::memcpy(&v, b->linkUniforms[id], 4);
  return v;
}

void SetLinkUniformFloat(BrindleBody* b, int id, float value) {
  // Head and Tail are always per link: a uniform value would rewire every link.
  if (!b->block || !ValidLink(id) || LinkType(id) == kTypeIndex16) return;
  u8 bytes[12];
  PaddedFloat(value, bytes);
  std::memcpy(b->linkUniforms[id], bytes, ElementSize(LinkType(id)));
  b->LinkUniformAttributeFlags |= 1u << id;
}

float GetNodeVaryingFloat(BrindleBody* b, u16 node, int id) {
  u8* a = NodeElementArray(b, id, node, ValidNode(id) && NodeType(id) == kTypeFloat);
  if (!a) return 0.0f;
  float v;
  std::memcpy(&v, a + node * 4u, 4);
  return v;
}

void SetNodeVaryingFloat(BrindleBody* b, u16 node, int id, float value) {
  u8* a = NodeElementArray(b, id, node, ValidNode(id) && NodeType(id) == kTypeFloat);
  if (a) std::memcpy(a + node * 4u, &value, 4);
}

// Accepts types by element size, so a unit quaternion passes too and comes out as its three stored
// floats, not as four components.
void GetNodeVaryingFloat3(BrindleBody* b, u16 node, int id, float* out) {
  u8* a = NodeElementArray(b, id, node, ValidNode(id) && ElementSize(NodeType(id)) == 12);
  if (a && out) std::memcpy(out, a + node * 12u, 12);
}

// Takes elements of other sizes as well, hence the void pointer: the attribute's type decides how
// many bytes are read from value.
void SetNodeVaryingFloat3(BrindleBody* b, u16 node, int id, const void* value) {
  u8* a = NodeElementArray(b, id, node, ValidNode(id));
  if (!a || !value) return;
  const u32 size = ElementSize(NodeType(id));
  std::memcpy(a + node * size, value, size);
}

void GetNodeVaryingUnitQuaternion(BrindleBody* b, u16 node, int id, float* out) {
  u8* a = NodeElementArray(b, id, node, ValidNode(id) && NodeType(id) == kTypeUnitQuaternion);
  if (!a || !out) return;
  // Stored quaternions take three floats and the caller's take four; LoadQuat and StoreQuat
  // convert between them. Node 2 starts at float 6 of the array.
  const Quat q = LoadQuat(reinterpret_cast<const float*>(a) + 3 * node);
  out[0] = q.x;
  out[1] = q.y;
  out[2] = q.z;
  out[3] = q.w;
}

void SetNodeVaryingUnitQuaternion(BrindleBody* b, u16 node, int id, const float* value) {
  u8* a = NodeElementArray(b, id, node, ValidNode(id) && NodeType(id) == kTypeUnitQuaternion);
  if (!a || !value) return;
  StoreQuat(reinterpret_cast<float*>(a) + 3 * node, Quat{value[0], value[1], value[2], value[3]});
}

namespace {
u8* AllNodesArray(BrindleBody* b, int id, bool typeOk, const void* buffer) {
  // The buffer is checked before NodeArray runs, so a call with a null buffer does not expand the
  // attribute.
  if (!b->block || !buffer || !ValidNode(id) || !typeOk || !NodeHasArray(b, id)) return nullptr;
  return NodeArray(b, id);
}
}  // namespace

void GetAllNodesVaryingFloat(BrindleBody* b, int id, float* out) {
  u8* a = AllNodesArray(b, id, ValidNode(id) && NodeType(id) == kTypeFloat, out);
  // The caller's buffer must hold NodeCount elements; no length is passed to check it against.
  if (a) std::memcpy(out, a, b->NodeCount * 4);
}

void SetAllNodesVaryingFloat(BrindleBody* b, int id, const float* in) {
  u8* a = AllNodesArray(b, id, ValidNode(id) && NodeType(id) == kTypeFloat, in);
  if (a) std::memcpy(a, in, b->NodeCount * 4);
}

void GetAllNodesVaryingFloat3(BrindleBody* b, int id, float* out) {
  u8* a = AllNodesArray(b, id, ValidNode(id) && ElementSize(NodeType(id)) == 12, out);
  if (a) std::memcpy(out, a, b->NodeCount * 12);
}

void SetAllNodesVaryingFloat3(BrindleBody* b, int id, const float* in) {
  u8* a = AllNodesArray(b, id, ValidNode(id) && ElementSize(NodeType(id)) == 12, in);
  if (a) std::memcpy(a, in, b->NodeCount * 12);
}

void GetAllNodesVaryingUnitQuaternion(BrindleBody* b, int id, float* out) {
  u8* a = AllNodesArray(b, id, ValidNode(id) && NodeType(id) == kTypeUnitQuaternion, out);
  if (!a) return;
  const float* s = reinterpret_cast<const float*>(a);
  // The two strides differ: node 2 is read from floats 6 to 8 and written to floats 8 to 11.
  for (u64 i = 0; i < b->NodeCount; ++i) {
    const Quat q = LoadQuat(s + 3 * i);
    out[4 * i + 0] = q.x;
    out[4 * i + 1] = q.y;
    out[4 * i + 2] = q.z;
    out[4 * i + 3] = q.w;
  }
}

void SetAllNodesVaryingUnitQuaternion(BrindleBody* b, int id, const float* in) {
  u8* a = AllNodesArray(b, id, ValidNode(id) && NodeType(id) == kTypeUnitQuaternion, in);
  if (!a) return;
  float* d = reinterpret_cast<float*>(a);
  for (u64 i = 0; i < b->NodeCount; ++i)
    StoreQuat(d + 3 * i, Quat{in[4 * i + 0], in[4 * i + 1], in[4 * i + 2], in[4 * i + 3]});
}

float GetLinkVaryingFloat(BrindleBody* b, u32 link, int id) {
  // Requiring the float type also keeps the Head and Tail indices out of reach here.
  if (!b->block || !ValidLink(id) || LinkType(id) != kTypeFloat || !LinkHasArray(b, id) || link >= b->LinkCount)
    return 0.0f;
  return LinkArray<float>(b, id)[link];
}

void SetLinkVaryingFloat(BrindleBody* b, u32 link, int id, float value) {
  if (!b->block || !ValidLink(id) || LinkType(id) != kTypeFloat || !LinkHasArray(b, id) || link >= b->LinkCount)
    return;
  LinkArray<float>(b, id)[link] = value;
}

}  // namespace hollin
