#pragma once
// The two-source blend nodes (nodeBlend2, nodeBlend2Additive, nodeSubtractiveBlend and the
// update-connections of their sync-event variants). Their registered functions are declared with
// the registrations; the shared pieces are in krBlendShare.h.
//
// Definition data read, per anim set: ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, a float array whose
// first two values are the control-parameter values at which source 0 and source 1 are fully
// weighted ((0, 1) without it); ATTRIB_SEMANTIC_BLEND_FLAGS, whose first value byte is the
// always-blend flag. Input 0 is the weight; the sync-event variants read an event weight from
// input 1 when it is connected.
#include "kinet/nodes/krBlendShare.h"
