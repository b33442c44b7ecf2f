#pragma once
// What the blend node families share: the node's blend-weights attribute, the weight from a
// control parameter, the choice of blend sources, interpolation over weight lists, passing the
// playback-position initialisation down, and the queuing of the two-, three- and four-source
// blend tasks. Update-connections functions write the blend-source list of the node's
// connections (NodeConnections::m_blendSourceNodeIDs); the queuing functions read it.
#include "kinet/krNetwork.h"
#include "kinet/krAttribData.h"

namespace KR {

// Below the low threshold a weight counts as 0, above the high one as 1.
constexpr f32 kBlendWeightLow = 0.0001f;
constexpr f32 kBlendWeightHigh = 0.9999f;

// The node's blend-weights attribute (semantic ATTRIB_SEMANTIC_BLEND_WEIGHTS) in its own bin,
// with room for 1 (or 2) weights: an existing entry is re-stamped with the current frame; else a
// new attribute from the persistent allocator goes in a new entry at the head of the bin
// (target and anim set 0xFFFF, valid frame current, lifespan 0xFFFF) that holds its one
// reference. Null when memory runs out or the entry holds something else.
AttribDataBlendWeights* getOrCreateBlendWeightsAttrib(NodeDef* node, Network* net);
AttribDataBlendWeights* getOrCreateBlendWeights2Attrib(NodeDef* node, Network* net);
AttribDataBlendWeights* getOrCreateBlendWeightsAttribN(NodeDef* node, Network* net, u16 numWeights);

// The weight of control-parameter value x between (w0, w1), the values at which source 0 and
// source 1 are fully weighted; clamped to [0, 1], 0 for a span below the low threshold.
f32 calculateBlend2Weight(f32 x, f32 w0, f32 w1);

// Keeps source 0 alone below the low threshold and source 1 alone above the high one (one
// blend source, no transform weight) unless `alwaysBlend`; else both, transform weight w.
void selectBlend2Sources(NodeConnections* c, AttribDataBlendWeights* weights, bool alwaysBlend, f32 w,
                         NodeID source0, NodeID source1);
// The additive form: only the low test.
void selectBlend2AdditiveSources(NodeConnections* c, AttribDataBlendWeights* weights, f32 w, NodeID source0,
                                 NodeID source1);
// Four children (x0 y0, x1 y0, x0 y1, x1 y1): without `alwaysBlend` an axis weight at either
// end drops that axis's weight and the two children it leaves out; the kept weights (x before
// y) and children (in index order) are compacted into the transform weights and the blend-source
// list (4, 2 or 1 sources).
void selectBlend2x2Sources(NodeConnections* c, AttribDataBlendWeights* weights, bool alwaysBlend, f32 wx, f32 wy,
                           const NodeID children[4]);

// Sets the event weights (count n) of the attribute.
void setBlendEventWeights(AttribDataBlendWeights* weights, u16 n, const f32* values);

// Interpolation over a list of n weights: the two neighbouring indices and the fraction.
struct WeightInterval {
  u32 lower;
  u32 upper;
  f32 fraction;
};
// Clamped to the list's ends; n at least 2.
WeightInterval interpolateWeightList(f32 x, u32 n, const f32* w);
// Wrapping over w[0..n] (n + 1 values): x is wrapped into the loop first, and the cell that
// closes the loop blends child n - 1 into child 0 (upper 0). n at least 1.
WeightInterval interpolateWeightListWrapped(f32 x, u32 n, const f32* w);

// Value of the node's input control parameter i (its float, or 0 when unconnected, not a float
// or not produced); the input is brought up to date first.
f32 nodeInputFloat(NodeDef* node, Network* net, u16 i);
// The node definition's always-blend flag (first byte of ATTRIB_SEMANTIC_BLEND_FLAGS); false
// without one.
bool nodeAlwaysBlend(const NodeDef* node, AnimSetIndex animSet);
// The floats of the node definition's ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS (a float array) and
// their count; null and 0 without one.
const f32* nodeChildWeights(const NodeDef* node, AnimSetIndex animSet, u32* count);

// When the node has just become active: its ATTRIB_SEMANTIC_PLAYBACK_POS_INIT of the current
// frame (from its bin or, for a filter node, through filter nodes from its active parent) is
// copied into every active child that has none (valid frame 0xFFFFFFFF, one reference).
void passPlaybackPosInitToChildren(NodeDef* node, Network* net);

// Blend tasks with the node's blend weights last. Queue flags (0, 1, 0, 0); parameter 0 the
// output (the node's bin anim set), then the sources' inputs in order (target 0xFFFF, the node's
// bin anim set, resolved), then the weights bound from the node's bin. Null when the queue
// already holds the task for the node (the dependent parameter is linked to it) or refuses it.
Task* queueBlend2Task(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID,
                      AttribDataSemantic semantic, u16 attribType, NodeID source0, NodeID source1);
Task* queueBlend2x2Task(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID,
                        AttribDataSemantic semantic, u16 attribType, const NodeID sources[4]);
// k sources (the triangle blends: 3): k + 2 parameters.
Task* queueBlend3Task(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID,
                      AttribDataSemantic semantic, u16 attribType, u32 numSources, const NodeID* sources);

}  // namespace KR
