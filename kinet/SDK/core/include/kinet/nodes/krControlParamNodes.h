#pragma once
// Control-parameter, freeze, grouper, filter, bind-pose and global-time nodes; their functions
// are registered by name (krRegistrations.h).
//
// A control-parameter node's definition holds its default value under the semantic of its type
// (ATTRIB_SEMANTIC_CP_FLOAT, _CP_VECTOR3, _CP_VECTOR4, _CP_BOOL, _CP_INT, _CP_UINT) and, when
// other nodes may emit its value, the emitter list under ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF: an
// ATTRIB_TYPE_UINT_ARRAY of two words per emitter, in priority order: the emitter's node ID,
// then its value's source node ID in the low half and the source output pin in the high half.
#include "kinet/krTypes.h"

namespace KR {

struct ControlParamEmitter {
  NodeID emitterNode;
  NodeID sourceNode;
  u16 sourcePin;
};

// Emitter `i` of a stored list (two words per emitter).
inline ControlParamEmitter controlParamEmitterAt(const u32* words, u32 i) {
  return {NodeID(words[2 * i]), NodeID(words[2 * i + 1] & 0xFFFF), u16(words[2 * i + 1] >> 16)};
}

}  // namespace KR
