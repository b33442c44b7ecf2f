#pragma once
// nodeMirror: mirrors its one child's transforms, trajectory deltas, sampled events, duration
// events, sync-event tracks and playback time through the mirror tasks. Each task takes the
// network node's mirrored mapping (node 0's ATTRIB_SEMANTIC_MIRRORED_ANIM_MAPPING for the anim
// set, definition data). The queuing functions are declared with the registrations.
#include "kinet/krTask.h"

namespace KR {

// Binds a sync-event-offset parameter (its address names the node, semantic and anim set): from
// the owner's bin when it holds an entry (any frame), else from the owner definition's attribute
// for the anim set (0 when the parameter names none). True when bound.
bool bindMirrorSyncEventOffset(Network* net, TaskParameter* param);

}  // namespace KR
