#pragma once
// The sync-event blend nodes' own queuing functions (nodeBlend2SyncEvents..., nodeBlend2x2
// SyncEvents..., nodeBlendAllSyncEvents...), declared with the registrations. They blend the
// children's sync-event tracks into the node's own (permanent, rewritten each frame), drive
// playback through it (time-based under a parent that gives only update time, else by sync-event
// position) and blend duration events and sampled events against it.
//
// Definition data read (anim set 0): ATTRIB_SEMANTIC_START_SYNC_EVENT_INDEX and
// ATTRIB_SEMANTIC_DURATION_EVENT_MATCHING_OP (ATTRIB_TYPE_UINT), ATTRIB_SEMANTIC_LOOP (bool).
#include "kinet/nodes/krBlendShare.h"
