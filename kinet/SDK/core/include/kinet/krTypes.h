#pragma once
// Basic types of the kinet runtime: attribute header and handle, memory requirements and
// resources, type and semantic numbers, node-function signatures.
#include <cstring>

#include "common/base/types.h"
#include "kinet/krAttribTypeList.h"
#include "kinet/krSemanticList.h"

namespace KNP {
class MemoryAllocator;
}

namespace KR {

using NodeID = u16;
constexpr NodeID INVALID_NODE_ID = 0xFFFF;
using AttribDataType = u16;
using AttribDataSemantic = u16;
using AnimSetIndex = u16;

class Network;
class NetworkDef;
class NodeDef;
class TaskQueue;
struct Task;
struct TaskParameter;
struct Message;
struct AttribData;

enum AttribTypeNumber : u16 {
#define KR_X(n, name) name = n,
  KR_ATTRIB_TYPES(KR_X)
#undef KR_X
  // Runtime-only scatter-blend state: never stored, no functions registered; the number stays
  // reserved.
  ATTRIB_TYPE_80_RESERVED = 80,
};
constexpr u32 kMaxAttribTypes = 144;

enum AttribSemanticNumber : u16 {
#define KR_X(n, name, sense) name = n,
  KR_ATTRIB_SEMANTICS(KR_X)
#undef KR_X
};

constexpr u16 kAttribRefCountPermanent = 0xFFFF;

// Common 16-byte header of every attribute, stored and live.
struct AttribData {
  KNP::MemoryAllocator* m_allocator;  // 0 in stored data and after locating
  u16 m_refCount;
  u16 m_type;
  u32 m_unused;

  // Count in the low half, type in the high half, written as one word.
  void setRefCountAndType(u16 refCount, u16 type) {
    const u32 word = u32(refCount) | (u32(type) << 16);
    std::memcpy(&m_refCount, &word, sizeof(word));
  }
  u16 getType() const { return m_type; }
};
static_assert(sizeof(AttribData) == 16);

struct AttribDataHandle {
  AttribData* m_attribData;
  u64 m_size;
  u32 m_alignment;
  u32 m_pad;
};
static_assert(sizeof(AttribDataHandle) == 24);

struct AttribMemoryRequirements {
  u64 size;
  u32 alignment;
};

constexpr u64 roundUp(u64 v, u64 a) { return (v + a - 1) / a * a; }

// A bump region: carving n bytes at alignment a moves the pointer to the next multiple of a,
// then by n, and takes both from the remaining count.
struct MemoryResource {
  uintptr_t ptr;
  u64 remaining;

  void* alignAndIncrement(u64 size, u32 alignment) {
    const uintptr_t p = (ptr + alignment - 1) & ~uintptr_t(alignment - 1);
    const u64 used = (p - ptr) + size;
    ptr = p + size;
    remaining -= used;
    return reinterpret_cast<void*>(p);
  }
  void align(u32 alignment) { alignAndIncrement(0, alignment); }
};

// Slots of an attribute type (registry entry order).
using AttribLocateFn = void (*)(AttribData* attrib);
using AttribDislocateFn = void (*)(AttribData* attrib);
// Memory of a frame attribute of this type for a network of the given definition.
using AttribMemReqsFn = void (*)(AttribMemoryRequirements& out, const NetworkDef* netDef);
using AttribRelocateFn = void (*)(AttribData* attrib, void* location);
// Returns the serialised size; writes only when `out` is not null.
using AttribSerialiseFn = u32 (*)(void* contextA, void* contextB, const AttribData* attrib, void* out);

// Node functions. The node library fills in their behaviour; the registry binds them by ID.
using QueueAttrTaskFn = Task* (*)(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dependentParam);
using OutputCPTaskFn = AttribData* (*)(NodeDef* node, u16 outputPin, Network* net);
using InitNodeInstanceFn = void (*)(NodeDef* node, Network* net);
using DeleteNodeInstanceFn = void (*)(const NodeDef* node, Network* net, u16 arg);
using UpdateNodeConnectionsFn = NodeID (*)(NodeDef* node, Network* net);
using FindGeneratingNodeForSemanticFn = NodeID (*)(NodeID callingNode, bool fromParent, AttribDataSemantic semantic,
                                                    NodeDef* node, Network* net);
// True when the node took the message (the broadcast counts it as handled).
using MessageHandlerFn = bool (*)(const Message* message, NodeID node, Network* net);

// Asset locators fix an asset up in place. `size` is the number of bytes the asset holds; the
// locator checks everything it will write or follow against it first and refuses (false)
// without writing anything when the asset does not fit.
using AssetLocateFn = bool (*)(void* asset, u64 size);

}  // namespace KR
