#pragma once
// The scatter-blend node functions (1D and 2D, their offline and event-synchronised variants) are
// registered under their own names (krRegistrations.h); these are the helpers beside them.
#include "kinet/krAttribData.h"
#include "kinet/krNetwork.h"
#include "kinet/nodes/krScatterBlend2D.h"

namespace KR {

// The node's AttribDataType80 state in its bin, valid for the current frame; created from the
// persistent allocator (any target and anim set, permanent) on first use. Null when memory runs
// out.
AttribDataType80* getScatterBlend2DStateAttrib(NodeDef* node, Network* net);
inline ScatterBlend2DState& scatterBlend2DState(AttribDataType80* a) {
  return *reinterpret_cast<ScatterBlend2DState*>(a->m_state);
}

// Locates `point` for the node's definition with scratch from the network's temporary-memory
// provider; writes the state.
void scatterBlend2DComputeWeights(Network* net, NodeDef* node, const AttribDataScatterBlend2DDef& def,
                                  const f32 point[2], ScatterBlend2DState& state);

}  // namespace KR
