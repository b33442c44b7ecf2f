#pragma once
// ATTRIB_TYPE_EMITTED_MESSAGE_MAP (68): what each bit of a request emitter's emitted-messages
// value sends. Layout (offsets from the attribute): 16 u32 entry count n; 24 entries (stored:
// offset from the attribute, at least 40), n records {u32 message ID, u16 target node, u16
// unused}; 32 status bytes (stored: offset), one per entry. Target 0xFFFF: a request for the
// manager; 0: every node interested in the message; other: that node's message handler.
// Message ID 0xFFFFFFFF resets the type-601 conditions of the target state machine (0: all).
#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;

struct EmittedMessageMapEntry {
  u32 m_messageID;
  NodeID m_targetNodeID;
  u16 m_unused;
};
static_assert(sizeof(EmittedMessageMapEntry) == 8);

struct AttribDataEmittedMessageMap : AttribData {
  u32 m_numEntries;
  u32 m_pad;
  EmittedMessageMapEntry* m_entries;
  u8* m_statuses;

  static void locate(AttribData* a);
  static void dislocate(AttribData* a);
  static bool validate(BlobCheck& check, u64 offset, u64 available);
  // Every target is 0xFFFF or below the node count; checked with the whole definition.
  static bool validateTargets(BlobCheck& check, u64 offset, u32 numNodes);
};

}  // namespace KR
