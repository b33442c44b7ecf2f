/*
 * Turns control values into blend weights, picks the children worth blending and queues the tasks
 * that blend them. A weight function yields a fraction, a select function stores it in the node's
 * blend-weights attribute together with the source list in its connections, and the queued task
 * takes that attribute as its last input. Sources and transform weights must agree in number, so
 * the select functions write both in one call. Event weights are a separate list in the same
 * attribute and are set on their own.
 */
#include "kinet/nodes/krBlendShare.h"

#include <cmath>
#include <cstring>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krTaskQueue.h"
#include "kinet/nodes/krNodeShare.h"

namespace KR {

// --- the blend-weights attribute ---

AttribDataBlendWeights* getOrCreateBlendWeightsAttribN(NodeDef* node, Network* net, u16 numWeights) {
  const NodeID id = node->getNodeID();
  NodeBin* bin = net->getNodeBin(id);
  if (!bin) return nullptr;
  // The lookup accepts any frame because the attribute outlives the frame that made it; one
  // attribute is reused from then on.
  if (NodeBinEntry* e =
          NodeBinFindEntry(bin, ATTRIB_SEMANTIC_BLEND_WEIGHTS, INVALID_NODE_ID, VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY)) {
    auto* w = static_cast<AttribDataBlendWeights*>(e->m_attribDataHandle.m_attribData);
    // An existing attribute of another type or with too little room gives null; it is not replaced
    // or grown. A node that asks for 1 weight first and 2 later can therefore fail here.
    if (!w || w->m_type != ATTRIB_TYPE_BLEND_WEIGHTS || w->m_maxNumWeights < numWeights) return nullptr;
    // Stamping the current frame makes the reused attribute count as this frame's data in lookups
    // by frame.
    e->m_address.m_validFrame = net->getCurrentFrameNo();
    return w;
  }
  KNP::MemoryAllocator* alloc = net->getPersistentAllocator();
  const AttribDataHandle h = AttribDataBlendWeights::create(alloc, numWeights, 0);
  if (!h.m_attribData) return nullptr;
  const AttribAddress address{id, INVALID_NODE_ID, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ANIMATION_SET_ANY,
                              net->getCurrentFrameNo()};
  // The bin did not take the attribute, so it is still ours to free.
  if (!net->addAttribToBin(address, h, LIFESPAN_FOREVER)) {
    alloc->memFree(h.m_attribData);
    return nullptr;
  }
  return static_cast<AttribDataBlendWeights*>(h.m_attribData);
}

AttribDataBlendWeights* getOrCreateBlendWeightsAttrib(NodeDef* node, Network* net) {
  return getOrCreateBlendWeightsAttribN(node, net, 1);
}
AttribDataBlendWeights* getOrCreateBlendWeights2Attrib(NodeDef* node, Network* net) {
  return getOrCreateBlendWeightsAttribN(node, net, 2);
}

// Copies at most the attribute's capacity and drops the rest. The transform weights stay as they
// are.
void setBlendEventWeights(AttribDataBlendWeights* weights, u16 n, const f32* values) {
  if (!weights) return;
  if (n > weights->m_maxNumWeights) n = weights->m_maxNumWeights;
  for (u16 i = 0; i < n; ++i) weights->m_eventsWeights[i] = values[i];
  weights->m_eventsNumWeights = n;
}

// --- weights and sources ---

f32 calculateBlend2Weight(f32 x, f32 w0, f32 w1) {
  // Multiplying by s mirrors a descending pair so that one set of comparisons serves both
  // directions. For w0 = 1, w1 = 0, x = 0.3, s is -1 and the result is (-0.3 + 1) / 1 = 0.7.
  const f32 s = w1 - w0 >= 0.0f ? 1.0f : -1.0f;
  if (s * w0 >= s * x) return 0.0f;
  if (s * x >= s * w1) return 1.0f;
  const f32 span = s * w1 - s * w0;
  // Avoids dividing by a tiny span. Equal ends do not get this far: x up to w0 gave 0 and anything
  // above gave 1.
  if (span < kBlendWeightLow) return 0.0f;
  return (s * x - s * w0) / span;
}

namespace {
// With n = 0 the values are not read, so callers pass null to clear the list.
void setTransformWeights(AttribDataBlendWeights* weights, u16 n, const f32* values) {
  if (!weights) return;
  if (n > weights->m_maxNumWeights) n = weights->m_maxNumWeights;
  for (u16 i = 0; i < n; ++i) weights->m_trajectoryAndTransformsWeights[i] = values[i];
  weights->m_trajectoryAndTransformsNumWeights = n;
}
void setSources(NodeConnections* c, u16 n, const NodeID* ids) {
  if (!c) return;
  if (n > NodeConnections::kMaxBlendSources) n = NodeConnections::kMaxBlendSources;
  for (u16 i = 0; i < n; ++i) c->m_blendSourceNodeIDs[i] = ids[i];
  // Unused slots are reset so that no source from an earlier selection lingers behind the new
  // count.
  for (u16 i = n; i < NodeConnections::kMaxBlendSources; ++i) c->m_blendSourceNodeIDs[i] = INVALID_NODE_ID;
  c->m_numBlendSources = n;
}
}  // namespace

void selectBlend2Sources(NodeConnections* c, AttribDataBlendWeights* weights, bool alwaysBlend, f32 w, NodeID source0,
                         NodeID source1) {
  // Near either end one child is enough: it becomes the single source and the weight list is
  // emptied. alwaysBlend keeps both sources even at weight 0 or 1.
  if (!alwaysBlend && (w < kBlendWeightLow || w > kBlendWeightHigh)) {
    const NodeID single = w < kBlendWeightLow ? source0 : source1;
    setSources(c, 1, &single);
    setTransformWeights(weights, 0, nullptr);
    return;
  }
  const NodeID both[2] = {source0, source1};
  setSources(c, 2, both);
  setTransformWeights(weights, 1, &w);
}

// Has a lower cut only. At w = 1 both sources remain, and source1 is not chosen alone, unlike in
// selectBlend2Sources.
void selectBlend2AdditiveSources(NodeConnections* c, AttribDataBlendWeights* weights, f32 w, NodeID source0,
                                 NodeID source1) {
  if (w < kBlendWeightLow) {
    setSources(c, 1, &source0);
    setTransformWeights(weights, 0, nullptr);
    return;
  }
  const NodeID both[2] = {source0, source1};
  setSources(c, 2, both);
  setTransformWeights(weights, 1, &w);
}

void selectBlend2x2Sources(NodeConnections* c, AttribDataBlendWeights* weights, bool alwaysBlend, f32 wx, f32 wy,
                           const NodeID children[4]) {
  // Bit 0 of the child index is the x side and bit 1 the y side. A low wx drops children 1 and 3,
  // a low wy drops 2 and 3, and the high cuts drop the opposite pairs.
  bool keep[4] = {true, true, true, true};
  bool keepX = true, keepY = true;
  if (!alwaysBlend) {
    if (wx < kBlendWeightLow) {
      keep[1] = keep[3] = keepX = false;
    } else if (wx > kBlendWeightHigh) {
      keep[0] = keep[2] = keepX = false;
    }
    if (wy < kBlendWeightLow) {
      keep[2] = keep[3] = keepY = false;
    } else if (wy > kBlendWeightHigh) {
      keep[0] = keep[1] = keepY = false;
    }
  }
  NodeID sources[4];
  u16 n = 0;
  for (u16 i = 0; i < 4; ++i)
    if (keep[i]) sources[n++] = children[i];
  // Only weights of axes still blended are stored, packed from slot 0. If wx is cut and wy is 0.4,
  // two sources remain and 0.4 sits in slot 0; with both axes cut there is one source and no
  // weight.
  f32 kept[2];
  u16 k = 0;
  if (keepX) kept[k++] = wx;
  if (keepY) kept[k++] = wy;
  setSources(c, n, sources);
  setTransformWeights(weights, k, kept);
}

// --- interpolation over weight lists ---

namespace {
WeightInterval between(u32 lower, u32 upper, f32 sx, f32 slo, f32 shi) {
  const f32 span = shi - slo;
  return {lower, upper, span < kBlendWeightLow ? 0.0f : (sx - slo) / span};
}
}  // namespace

// Finds the neighbouring entries around x in a monotonic list, rising or falling, and clamps
// outside it. For w = {0, 1, 3} and x = 2 the result is {1, 2, 0.5}.
WeightInterval interpolateWeightList(f32 x, u32 n, const f32* w) {
  if (n < 2 || !w) return {0, 0, 0.0f};
  const f32 s = w[n - 1] - w[0] >= 0.0f ? 1.0f : -1.0f;
  if (s * w[0] >= s * x) return {0, 1, 0.0f};
  if (s * x >= s * w[n - 1]) return {n - 2, n - 1, 1.0f};
  u32 upper = 1;
  while (upper < n - 1 && !(s * w[upper] >= s * x)) ++upper;
  return between(upper - 1, upper, s * x, s * w[upper - 1], s * w[upper]);
}

// Treats the list as a cycle of n children and reads n + 1 weights, w[n] being the position where
// child 0 comes round again. With n = 3, w = {0, 1, 2, 3} and x = -0.5, x wraps to 2.5 and the
// result is {2, 0, 0.5}.
WeightInterval interpolateWeightListWrapped(f32 x, u32 n, const f32* w) {
  if (n < 1 || !w) return {0, 0, 0.0f};
  // A cycle without length cannot be divided by, so it settles on the first child.
  if (std::fabs(w[n] - w[0]) < kBlendWeightLow) return {0, n > 1 ? 1u : 0u, 0.0f};
  const f32 s = w[n] - w[0] >= 0.0f ? 1.0f : -1.0f;
  const f32 lo = s * w[0], hi = s * w[n];
  const f32 t = (s * x - lo) / (hi - lo);
  // Subtracting the floor brings x into the cycle from either side, negative t included.
  const f32 xw = (t - std::floor(t)) * (hi - lo) + lo;
  u32 upper = 1;
  while (upper < n && !(s * w[upper] >= xw)) ++upper;
  WeightInterval r = between(upper - 1, upper, xw, s * w[upper - 1], s * w[upper]);
  // Index n exists in the weight list but not among the children.
  if (r.upper == n) r.upper = 0;
  return r;
}

// --- definition data and inputs ---

f32 nodeInputFloat(NodeDef* node, Network* net, u16 i) {
  // Each failure yields 0: index out of range, unconnected pin, no attribute or one that is not a
  // float. A caller cannot tell these from a real 0.
  if (i >= node->getNumInputCPConnections()) return 0.0f;
  const CPConnection& cp = node->getInputCPConnection(i);
  if (cp.m_sourceNodeID == INVALID_NODE_ID) return 0.0f;
  const AttribData* a = net->updateOutputCPAttrib(cp.m_sourceNodeID, cp.m_sourcePinIndex);
  return a && a->m_type == ATTRIB_TYPE_FLOAT ? static_cast<const AttribDataFloat*>(a)->m_value : 0.0f;
}

bool nodeAlwaysBlend(const NodeDef* node, AnimSetIndex animSet) {
  const AttribData* a = node->getAttribData(ATTRIB_SEMANTIC_BLEND_FLAGS, animSet == ANIMATION_SET_ANY ? 0 : animSet);
  // The flag is the first byte after the common attribute header. A missing attribute means false.
  return a && reinterpret_cast<const u8*>(a)[sizeof(AttribData)] != 0;
}

const f32* nodeChildWeights(const NodeDef* node, AnimSetIndex animSet, u32* count) {
  const AttribData* a = node->getAttribData(ATTRIB_SEMANTIC_CHILD_NODE_WEIGHTS, animSet == ANIMATION_SET_ANY ? 0 : animSet);
  if (!a || a->m_type != ATTRIB_TYPE_FLOAT_ARRAY) {
    if (count) *count = 0;
    return nullptr;
  }
  const auto* arr = static_cast<const AttribDataFloatArray*>(a);
  // A null value array reports a count of 0, so count and pointer can be used together.
  if (count) *count = arr->m_values ? arr->m_numValues : 0;
  return arr->m_values;
}

void passPlaybackPosInitToChildren(NodeDef* node, Network* net) {
  const NodeID id = node->getNodeID();
  const NodeConnections* c = net->getNodeConnections(id);
  if (!c || !(c->m_flags & NodeConnections::FLAG_ACTIVATED)) return;
  const u32 frame = net->getCurrentFrameNo();
  const NodeBinEntry* e =
      NodeBinFindEntry(net->getNodeBin(id), ATTRIB_SEMANTIC_PLAYBACK_POS_INIT, INVALID_NODE_ID, frame, ANIMATION_SET_ANY);
  // A filter node without its own entry searches through the filter nodes from its parent.
  if (!e && (node->getNodeFlags() & NODE_FLAG_IS_FILTER))
    e = net->findAttribThroughFilterNodes(ATTRIB_SEMANTIC_PLAYBACK_POS_INIT, c->m_activeParentNodeID, id, frame,
                                          ANIMATION_SET_ANY, true);
  const auto* init = e ? static_cast<const AttribDataPlaybackPosInit*>(e->m_attribDataHandle.m_attribData) : nullptr;
  if (!init || init->m_type != ATTRIB_TYPE_PLAYBACK_POS_INIT) return;
  KNP::MemoryAllocator* alloc = net->getPersistentAllocator();
  for (u16 i = 0; i < c->m_numActiveChildNodes; ++i) {
    const NodeID child = c->m_activeChildNodeIDs[i];
    const NodeBin* childBin = net->getNodeBin(child);
    // A child that already has an initial position, from any frame, keeps it.
    if (!childBin || NodeBinFindEntry(childBin, ATTRIB_SEMANTIC_PLAYBACK_POS_INIT, INVALID_NODE_ID,
                                      VALID_FRAME_ANY_FRAME, ANIMATION_SET_ANY))
      continue;
    const AttribDataHandle h =
        AttribDataPlaybackPosInit::create(alloc, init->m_initWithDurationFraction != 0, init->m_startValue, init->m_third, 0);
    if (!h.m_attribData) continue;
    const AttribAddress address{child, INVALID_NODE_ID, ATTRIB_SEMANTIC_PLAYBACK_POS_INIT, ANIMATION_SET_ANY,
                                VALID_FOREVER};
    // Each child gets its own copy, freed here if its bin does not take it.
    if (!net->addAttribToBin(address, h, LIFESPAN_FOREVER)) alloc->memFree(h.m_attribData);
  }
}

// --- blend-task queuing ---

Task* queueBlend3Task(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID,
                      AttribDataSemantic semantic, u16 attribType, u32 numSources, const NodeID* sources) {
  if (!dep || !sources) return nullptr;
  const NodeID id = node->getNodeID();
  // Parameters are laid out as output, sources, weights. Four sources make 6 parameters with the
  // weights at index 5; two make 4 with the weights at index 3.
  Task* task = queue->queueTask(taskID, id, numSources + 2, dep, false, 1, 0, false);
  if (!task) return nullptr;
  const AnimSetIndex set = nodeShareBinAnimSet(net, id);
  nodeShareInitOutput(net, task, 0, semantic, attribType, set);
  for (u32 i = 0; i < numSources; ++i) nodeShareInitInput(net, task, 1 + i, semantic, attribType, sources[i], INVALID_NODE_ID, set);
  nodeShareInitNodeBinInput(net, task, numSources + 1, ATTRIB_SEMANTIC_BLEND_WEIGHTS, ATTRIB_TYPE_BLEND_WEIGHTS);
  return task;
}

Task* queueBlend2Task(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID,
                      AttribDataSemantic semantic, u16 attribType, NodeID source0, NodeID source1) {
  const NodeID sources[2] = {source0, source1};
  return queueBlend3Task(node, queue, net, dep, taskID, semantic, attribType, 2, sources);
}

Task* queueBlend2x2Task(NodeDef* node, TaskQueue* queue, Network* net, TaskParameter* dep, u32 taskID,
                        AttribDataSemantic semantic, u16 attribType, const NodeID sources[4]) {
  return queueBlend3Task(node, queue, net, dep, taskID, semantic, attribType, 4, sources);
}

}  // namespace KR
