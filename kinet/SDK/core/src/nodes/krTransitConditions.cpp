/*
 * Tests the conditions that decide whether a transition may be taken. A table ties each type
 * number to functions for memory size, init, update, queue dependencies and reset, and locating a
 * definition fills its function pointers from the entry found for its type. Init has two uses:
 * without memory it registers the attributes the condition will read next frame, with memory it
 * lays out the instance. Updates read attributes the source node left in the previous frame, or a
 * control parameter or other network state, and store the outcome in the instance.
 */
#include "kinet/nodes/krTransitConditions.h"

#include "kinet/krAttribData.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkDef.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krSyncEventTrack.h"

namespace KR {

namespace {

const TransitConditionDef* defOf(const void* d) { return static_cast<const TransitConditionDef*>(d); }
// An instance begins with this four-byte head, and state that belongs to a type, such as the last
// value, starts at byte 4.
TransitCondition* headOf(void* i) { return static_cast<TransitCondition*>(i); }

// Attribute address fields inside a record (owner, target, semantic, anim set, valid frame).
constexpr u32 kAddressTarget = 2;
// These offsets are added to the start of an address. One at 72 has its semantic at 76 and its
// frame at 80, so the type's own fields begin at 84; a second address at 84 moves them to 96.
constexpr u32 kAddressSemantic = 4;
constexpr u32 kAddressAnimSet = 6;
constexpr u32 kAddressFrame = 8;

// False selects the first use of the init functions, in which no instance is built.
bool hasMemory(const MemoryResource* r) { return r && r->ptr; }

// Lays out an instance of `size` bytes in the resource: satisfied, type at 2, the rest zero.
TransitCondition* placeInstance(const void* def, MemoryResource* r, u32 size, u8 satisfied) {
  // The size must match what the type's memory requirements function reports, and the caller must
  // have checked hasMemory first.
  auto* c = static_cast<TransitCondition*>(r->alignAndIncrement(size, 4));
  std::memset(c, 0, size);
  c->m_satisfied = satisfied;
  c->m_type = defOf(def)->m_type;
  return c;
}

// Valid only for instances of at least 8 bytes. A last value of -1 means that there is none yet.
void setLast(void* instance, f32 v) { std::memcpy(static_cast<u8*>(instance) + 4, &v, 4); }
f32 getLast(const void* instance) {
  f32 v;
  std::memcpy(&v, static_cast<const u8*>(instance) + 4, 4);
  return v;
}

// Keeps the result in the instance as well as returning it, so conditionReadSatisfied can report
// it later without a new test.
bool store(void* instance, bool v) {
  headOf(instance)->m_satisfied = v ? 1 : 0;
  return v;
}

// The attribute a condition reads from the source node's bin as the previous update left it;
// through filter nodes when asked and the source is one.
AttribData* sourceAttrib(const TransitConditionDef* d, u32 addressAt, Network* net, NodeID source, bool viaFilters) {
  // Only the semantic and target come from the record. The frame is always the previous one and
  // the animation set the network's active one, whatever the record's own address holds.
  NodeBin* bin = net ? net->getNodeBin(source) : nullptr;
  if (!bin) return nullptr;
  const AttribDataSemantic semantic = d->at<u16>(addressAt + kAddressSemantic);
  const NodeID target = d->at<u16>(addressAt + kAddressTarget);
  const u32 frame = net->getCurrentFrameNo() - 1;
  const AnimSetIndex animSet = net->getActiveAnimSetIndex();
  NodeBinEntry* e = NodeBinFindEntry(bin, semantic, target, frame, animSet);
  // The fallback starts at the filter's pass-through child, and that index is checked against the
  // active children because it is used on their list.
  if (!e && viaFilters) {
    const NodeDef* node = net->getNetworkDef()->getNodeDef(source);
    const NodeConnections* c = net->getNodeConnections(source);
    if (node && c && (node->getNodeFlags() & NODE_FLAG_IS_FILTER) &&
        node->getPassThroughChildIndex() < c->m_numActiveChildNodes)
      e = net->findAttribThroughFilterNodes(semantic, c->m_activeChildNodeIDs[node->getPassThroughChildIndex()],
                                            source, frame, animSet, false);
  }
  return e ? e->m_attribDataHandle.m_attribData : nullptr;
}

template <typename T>
const T* typed(const AttribData* a, u16 type) {
  // An attribute of another type is treated like a missing one, so the updates need only one null
  // check.
  return a && a->m_type == type ? static_cast<const T*>(a) : nullptr;
}

// Registers the post-update access of an attribute a condition will read next frame.
void keepForNextFrame(const TransitConditionDef* d, u32 addressAt, Network* net, NodeID node) {
  // Pairs with sourceAttrib, which looks one frame back: without this request the attribute might
  // not outlive the frame that produced it.
  if (net && node != INVALID_NODE_ID) net->addPostUpdateAccessAttrib(node, d->at<u16>(addressAt + kAddressSemantic), 2);
}

// The control parameter's value word; false when the attribute is missing.
bool cpWord(const TransitConditionDef* d, Network* net, u32* word) {
  // Fields 72 and 74 identify the control parameter here, so for these types the record has no
  // attribute address at 72 and their test values start at 76.
  if (!net) return false;
  const AttribData* a = net->updateOutputCPAttrib(d->at<u16>(72), d->at<u16>(74));
  if (!a) return false;
  // Takes the four bytes right after the attribute header, whatever the parameter's type.
  std::memcpy(word, reinterpret_cast<const u8*>(a) + sizeof(AttribData), 4);
  return true;
}
template <typename T>
bool cpValue(const TransitConditionDef* d, Network* net, T* v) {
  // Copies the bits without converting them, so T must be a four-byte type that matches what the
  // parameter holds.
  u32 w;
  if (!cpWord(d, net, &w)) return false;
  std::memcpy(v, &w, 4);
  return true;
}

// --- init and reset ---

void* initPlain(const void* def, MemoryResource* r, Network*, NodeID) {
  // Registers nothing without memory, since the types that use it read no attribute from the
  // source node's bin.
  return hasMemory(r) ? placeInstance(def, r, 4, 0) : nullptr;
}
void* initMessage(const void* def, MemoryResource* r, Network*, NodeID) {
  // Starts from the invert flag rather than zero, because this type's update only reads the stored
  // flag back. An inverted condition is therefore satisfied until something changes it.
  return hasMemory(r) ? placeInstance(def, r, 4, defOf(def)->m_invert) : nullptr;
}
void* initCurveEvent(const void* def, MemoryResource* r, Network* net, NodeID node) {
  if (!hasMemory(r)) {
    keepForNextFrame(defOf(def), 72, net, node);
    return nullptr;
  }
  return placeInstance(def, r, 4, 0);
}
void* initTimed(const void* def, MemoryResource* r, Network* net, NodeID node) {
  if (!hasMemory(r)) {
    keepForNextFrame(defOf(def), 72, net, node);
    return nullptr;
  }
  TransitCondition* c = placeInstance(def, r, 8, 0);
  // The cleared memory would read as a last position of 0, which is a real position, so the marker
  // -1 has to be written explicitly.
  setLast(c, -1.0f);
  return c;
}
void* initSyncRange(const void* def, MemoryResource* r, Network* net, NodeID node) {
  if (!hasMemory(r)) {
    // This type reads two attributes, the playback position at 72 and the event track at 84, and
    // both have to survive into the next frame.
    keepForNextFrame(defOf(def), 72, net, node);
    keepForNextFrame(defOf(def), 84, net, node);
    return nullptr;
  }
  return placeInstance(def, r, 4, 0);
}
constexpr u32 kTriggeredInstanceSize = 96;
void* initTriggered(const void* def, MemoryResource* r, Network* net, NodeID node) {
  if (!hasMemory(r)) {
    keepForNextFrame(defOf(def), 72, net, node);
    return nullptr;
  }
  TransitCondition* c = placeInstance(def, r, kTriggeredInstanceSize, 0);
  // Byte 4 marks that no update has run yet; updateTriggered clears it. resetTriggered sets it
  // again.
  reinterpret_cast<u8*>(c)[4] = 1;
  return c;
}

void resetSatisfied(void* instance, const void*) { headOf(instance)->m_satisfied = 0; }
void resetMessage(void* instance, const void* def) { headOf(instance)->m_satisfied = defOf(def)->m_invert; }
// Must leave the same state as initTimed. Otherwise a position from an earlier activation would be
// compared with the first one of the next.
void resetTimed(void* instance, const void*) {
  headOf(instance)->m_satisfied = 0;
  setLast(instance, -1.0f);
}
void resetTriggered(void* instance, const void*) {
  headOf(instance)->m_satisfied = 0;
  static_cast<u8*>(instance)[4] = 1;
}

// Four bytes of head plus the last value, the same size initTimed lays out.
void memReqs8(AttribMemoryRequirements& out, const void*) { out = {8, 4}; }
void memReqsTriggered(AttribMemoryRequirements& out, const void*) { out = {kTriggeredInstanceSize, 4}; }

// --- queue dependencies ---

// Asks the source which node generates the semantic and has that node produce and keep it.
void queueAttribDeps(void*, const void* def, Network* net, NodeID node) {
  if (!net) return;
  const NodeDef* nodeDef = net->getNetworkDef()->getNodeDef(node);
  const FindGeneratingNodeForSemanticFn fn = nodeDef ? nodeDef->getFindGeneratingNodeForSemanticFn() : nullptr;
  // Without a function to find the generating node, nothing is requested.
  if (!fn) return;
  const TransitConditionDef* d = defOf(def);
  const AttribDataSemantic semantic = d->at<u16>(72 + kAddressSemantic);
  const NodeID generator = fn(INVALID_NODE_ID, true, semantic, const_cast<NodeDef*>(nodeDef), net);
  if (generator == INVALID_NODE_ID) return;
  // The generating node takes the owner's place in the address, while target, animation set and
  // frame are copied from the record.
  const AttribAddress address{generator, d->at<u16>(72 + kAddressTarget), semantic, d->at<u16>(72 + kAddressAnimSet),
                              d->at<u32>(72 + kAddressFrame)};
  net->findOrAddNodeSemanticRecord(address);
}

// --- updates ---

bool updateCurveEvent(void* instance, const void* def, Network* net, NodeID source) {
  const auto* buffer = typed<AttribDataSampledEventsBuffer>(sourceAttrib(defOf(def), 72, net, source, true),
                                                            ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  const bool found = buffer && buffer->m_discreteBuffer &&
                     buffer->m_discreteBuffer->findCurveEvent(0, defOf(def)->at<u32>(84)) >= 0;
  return store(instance, found);
}

// Tests whether playback passed the position at 84 since the last update. Losing the attribute
// clears the last position, so the next update starts afresh instead of comparing across the gap.
bool updateCrossedPosition(void* instance, const void* def, Network* net, NodeID source) {
  const auto* pos =
      typed<AttribDataPlaybackPos>(sourceAttrib(defOf(def), 72, net, source, true), ATTRIB_TYPE_PLAYBACK_POS);
  if (!pos) {
    setLast(instance, -1.0f);
    return store(instance, false);
  }
  const bool s = transitcond::crossedPosition(pos->m_currentPosAdj, pos->m_previousPosAdj, pos->m_delta,
                                              defOf(def)->at<f32>(84), getLast(instance));
  // Stored only after the test, which needs the position from the update before.
  setLast(instance, pos->m_currentPosAdj);
  return store(instance, s);
}

// One body serves greater and less for three value types. With a test value of 5, a parameter of
// exactly 5 passes only if the flag at 80 is set. A missing parameter is never satisfied.
template <typename T, bool Greater>
bool updateCompare(void* instance, const void* def, Network* net, NodeID) {
  const TransitConditionDef* d = defOf(def);
  T v;
  if (!cpValue(d, net, &v)) return store(instance, false);
  const T test = d->at<T>(76);
  const bool orEqual = d->at<u8>(80) != 0;
  return store(instance, (Greater ? v > test : v < test) || (orEqual && v == test));
}

template <typename T>
bool updateIntRange(void* instance, const void* def, Network* net, NodeID) {
  const TransitConditionDef* d = defOf(def);
  T v;
  if (!cpValue(d, net, &v)) return store(instance, false);
  // Both bounds belong to the range: with 3 to 7, a value of 7 is inside. The flag at 84 then
  // swaps the outcome, but a missing parameter has already returned false and is not inverted.
  const bool inside = d->at<T>(76) <= v && v <= d->at<T>(80);
  return store(instance, inside != (d->at<u8>(84) != 0));
}

bool updateFloatRange(void* instance, const void* def, Network* net, NodeID) {
  const TransitConditionDef* d = defOf(def);
  f32 v;
  if (!cpValue(d, net, &v)) return store(instance, false);
  const bool inside = v >= d->at<f32>(76) && d->at<f32>(80) >= v;
  // Takes its inversion from the record's common flag, while the integer ranges read theirs from
  // byte 84.
  return store(instance, inside != (d->m_invert != 0));
}

// Satisfied in the update where an event's value drops from above the threshold to it or below.
// With threshold 0.5, going from 0.8 to 0.5 passes, but from 0.5 to 0.3 does not, as the last
// value was no longer above.
bool updateEventValueFallen(void* instance, const void* def, Network* net, NodeID source) {
  const TransitConditionDef* d = defOf(def);
  const auto* buffer =
      typed<AttribDataSampledEventsBuffer>(sourceAttrib(d, 72, net, source, true), ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  const SampledCurveEventsBuffer* curves = buffer ? buffer->m_curveBuffer : nullptr;
  const i32 i = curves ? curves->findTriggeredEvent(0, d->at<u32>(84), d->at<u32>(88)) : -1;
  if (i < 0) {
    // When the event is not found the last value is forgotten, so the first sample after a gap
    // can't count as a drop.
    setLast(instance, -1.0f);
    return store(instance, false);
  }
  const f32 v = curves->m_sampledEvents[i].m_value;
  const f32 last = getLast(instance);
  const f32 threshold = d->at<f32>(92);
  setLast(instance, v);
  return store(instance, last != -1.0f && last > threshold && threshold >= v);
}

// Joins event index and fraction into one number: event 2 at fraction 0.25 becomes 2.25.
f32 syncPos(const SyncEventPos& p) { return f32(p.m_index) + p.m_fraction; }

bool updateSyncRange(void* instance, const void* def, Network* net, NodeID source) {
  const TransitConditionDef* d = defOf(def);
  const auto* pos = typed<AttribDataUpdateSyncEventPlaybackPos>(sourceAttrib(d, 72, net, source, true),
                                                                 ATTRIB_TYPE_UPDATE_SYNC_EVENT_PLAYBACK_POS);
  const auto* track =
      typed<AttribDataSyncEventTrack>(sourceAttrib(d, 84, net, source, true), ATTRIB_TYPE_SYNC_EVENT_TRACK);
  const bool invert = d->m_invert != 0;
  if (!pos) return store(instance, false);
  const f32 n = track ? f32(track->m_syncEventTrack.getNumEvents()) : 0.0f;
  const f32 cur = syncPos(pos->m_absPosAdj);
  // May go below zero when the step crossed the start of the track: position 0.25 with a step of
  // 0.5 gives -0.25. syncEventRangeCrossed expects this and shifts the range for it.
  const f32 prev = cur - syncPos(pos->m_deltaPos);
  return store(instance, transitcond::syncEventRangeCrossed(d->at<f32>(96), d->at<f32>(100), invert, prev, cur, n));
}

bool updateRayHit(void* instance, const void* def, Network* net, NodeID) {
  auto* cc = net ? static_cast<CharacterControllerInterface*>(net->getCharacterController()) : nullptr;
  if (!cc) return store(instance, false);
  const TransitConditionDef* d = defOf(def);
  const f32* m = net->getCharacterPropertiesTransform();
  static const f32 kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Without a character transform the ray is used as stored in the record.
  if (!m) m = kIdentity;
  const f32 p[3] = {d->at<f32>(80), d->at<f32>(84), d->at<f32>(88)};
  const f32 v[3] = {d->at<f32>(92), d->at<f32>(96), d->at<f32>(100)};
  // Rows are the basis vectors, translation in 12..14 (a point is p x M).
  f32 start[3], dir[3];
  for (int k = 0; k < 3; ++k) {
    start[k] = p[0] * m[k] + p[1] * m[4 + k] + p[2] * m[8 + k] + m[12 + k];
    // The direction gets no translation, and it is rotated only when the flag at 76 is set; the
    // start point is always transformed.
    dir[k] = d->at<u8>(76) ? v[0] * m[k] + v[1] * m[4 + k] + v[2] * m[8 + k] : v[k];
  }
  f32 outputs[4][4] = {};
  const bool hit = cc->castRay(start, dir, outputs, net);
  const f32 len2 = outputs[3][0] * outputs[3][0] + outputs[3][1] * outputs[3][1] + outputs[3][2] * outputs[3][2];
  bool s = false;
  // Mode 0 wants a miss and mode 1 a hit. Modes 2 and 3 split the hits by whether the last output
  // row has a length other than zero, so on a miss both are false.
  switch (d->at<i32>(72)) {
    case 0: s = !hit; break;
    case 1: s = hit; break;
    case 2: s = hit && len2 != 0.0f; break;
    case 3: s = hit && len2 == 0.0f; break;
    default: s = false; break;
  }
  return store(instance, s);
}

bool updateNodeActive(void* instance, const void* def, Network* net, NodeID) {
  const TransitConditionDef* d = defOf(def);
  const NodeBin* bin = net ? net->getNodeBin(d->at<u16>(72)) : nullptr;
  // Active means that the node's bin was updated in the previous frame. A missing bin counts as
  // inactive, so an inverted condition is satisfied by it.
  const bool active = bin && bin->m_lastFrameUpdate == net->getCurrentFrameNo() - 1;
  return store(instance, active != (d->m_invert != 0));
}

bool updateTriggered(void* instance, const void* def, Network* net, NodeID source) {
  const TransitConditionDef* d = defOf(def);
  // Only the source's own bin: this type does not look through filter nodes.
  const auto* buffer =
      typed<AttribDataSampledEventsBuffer>(sourceAttrib(d, 72, net, source, false), ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER);
  const SampledCurveEventsBuffer* curves = buffer ? buffer->m_curveBuffer : nullptr;
  const i32 i = curves ? curves->findTriggeredEvent(0, d->at<u32>(84), d->at<u32>(88)) : -1;
  // The index test comes first and guards the pointer, since a missing buffer gives -1.
  bool s = i >= 0 && curves->m_sampledEvents[i].m_value != 0.0f;
  u8& first = static_cast<u8*>(instance)[4];
  // The first update after init or reset ignores the invert flag. With invert set and no event,
  // the first update gives false and the second true, so the transition can't fire at once merely
  // because nothing has been sampled yet.
  if (!first) s = s != (d->m_invert != 0);
  first = 0;
  return store(instance, s);
}

// The functions in a row depend on each other: the memory size has to cover what init lays out,
// and reset has to restore the state init leaves. Types with a last value need the 8-byte entries
// in all three places.
const TransitConditionTypeEntry kTypes[] = {
    {601, getConditionInstanceMemoryRequirements, initMessage, conditionReadSatisfied, nullptr, resetMessage},
    {602, getConditionInstanceMemoryRequirements, initCurveEvent, updateCurveEvent, queueAttribDeps, resetSatisfied},
    {603, memReqs8, initTimed, updateCrossedPosition, queueAttribDeps, resetTimed},
    {618, memReqsTriggered, initTriggered, updateTriggered, queueAttribDeps, resetTriggered},
    {606, getConditionInstanceMemoryRequirements, initPlain, updateCompare<f32, true>, nullptr, resetSatisfied},
    {607, getConditionInstanceMemoryRequirements, initPlain, conditionReadSatisfied, nullptr, resetSatisfied},
    {608, getConditionInstanceMemoryRequirements, initPlain, updateCompare<f32, false>, nullptr, resetSatisfied},
    {627, getConditionInstanceMemoryRequirements, initPlain, updateFloatRange, nullptr, resetSatisfied},
    {610, memReqs8, initTimed, updateEventValueFallen, queueAttribDeps, resetTimed},
    {611, getConditionInstanceMemoryRequirements, initSyncRange, updateSyncRange, nullptr, resetSatisfied},
    {617, getConditionInstanceMemoryRequirements, initPlain, updateNodeActive, nullptr, resetSatisfied},
    {615, getConditionInstanceMemoryRequirements, initPlain, updateRayHit, nullptr, resetSatisfied},
    {623, getConditionInstanceMemoryRequirements, initPlain, updateCompare<i32, true>, nullptr, resetSatisfied},
    {624, getConditionInstanceMemoryRequirements, initPlain, updateCompare<i32, false>, nullptr, resetSatisfied},
    {625, getConditionInstanceMemoryRequirements, initPlain, updateIntRange<i32>, nullptr, resetSatisfied},
    {621, getConditionInstanceMemoryRequirements, initPlain, updateCompare<u32, true>, nullptr, resetSatisfied},
    {622, getConditionInstanceMemoryRequirements, initPlain, updateCompare<u32, false>, nullptr, resetSatisfied},
    {626, getConditionInstanceMemoryRequirements, initPlain, updateIntRange<u32>, nullptr, resetSatisfied},
};

}  // namespace

// The count is optional. The table is static, so the caller must not free it.
const TransitConditionTypeEntry* transitConditionTypes(u32* count) {
  if (count) *count = u32(sizeof(kTypes) / sizeof(kTypes[0]));
  return kTypes;
}

// Covers just the head, which suits each type that keeps no state besides its result.
void getConditionInstanceMemoryRequirements(AttribMemoryRequirements& out, const void*) { out = {4, 4}; }

bool conditionReadSatisfied(void* instance, const void*, Network*, NodeID) { return headOf(instance)->m_satisfied != 0; }

// Connects a definition to the functions of its type. An unknown type returns false before
// anything is written. The type's own locate function runs last, when all pointers are in place,
// and its absence counts as success.
bool TransitConditionDef::locate(TransitConditionDef* def) {
  const TransitConditType* t = Manager::getInstance().findTransitConditionType(def->m_type);
  if (!t) return false;
  def->m_defLocate = t->locate;
  def->m_defDislocate = t->dislocate;
  def->m_defRelocate = t->relocate;
  def->m_instanceGetMemoryRequirements = t->memReqs;
  def->m_instanceInit = t->init;
  def->m_instanceUpdate = t->update;
  def->m_instanceQueueDeps = t->queueDeps;
  def->m_instanceReset = t->reset;
  return !def->m_defLocate || def->m_defLocate(def);
}

bool TransitConditionDef::dislocate(TransitConditionDef* def) {
  // Saved first, because the next line wipes the pointer along with the others.
  const TransitConditDislocateFn fn = def->m_defDislocate;
  // Clears the eight pointers that locate sets in one stroke, which relies on them being declared
  // side by side starting with m_defLocate.
  std::memset(&def->m_defLocate, 0, 8 * sizeof(void*));
  const bool ok = !fn || fn(def);
  // Clearing again leaves the pointers null even if the dislocate function wrote to them.
  std::memset(&def->m_defLocate, 0, 8 * sizeof(void*));
  return ok;
}

namespace transitcond {

// Positions run from 0 to 1 and may wrap. A step of a whole cycle or more passes every test
// position, so a delta of at least 1 always satisfies.
bool crossedPosition(f32 cur, f32 prev, f32 delta, f32 test, f32 last) {
  if (last != -1.0f) {
    // A position lower than the last means a wrap. With last 0.4 and test 0.5, both 0.6 and a
    // wrapped 0.1 pass; with last 0.9 and test 0.1, only a wrapped position of at least 0.1 does.
    const bool s = test > last ? (cur >= test || last > cur) : (last > cur && cur >= test);
    return s || delta >= 1.0f;
  }
  // Without a last value the attribute's own previous position is used. The equality also catches
  // landing exactly on the test position after a wrap.
  return (cur >= test && test >= prev) || delta >= 1.0f || cur == test;
}

// Checks whether the stretch from `prev` to `cur` touches the range on a track of `n` events. The
// range is tried in two placements one track length apart, because the stretch may straddle the
// start of the track.
bool syncEventRangeCrossed(f32 start, f32 end, bool invert, f32 prev, f32 cur, f32 n) {
  auto mn = [](f32 a, f32 b) { return a - b >= 0 ? b : a; };
  auto mx = [](f32 a, f32 b) { return a - b >= 0 ? a : b; };
  // A range whose end lies before its start crosses the track's start, so its start moves back one
  // length: 3 to 1 on 4 events becomes -1 to 1.
  const f32 s = end - start >= 0 ? start : start - n;
  f32 s1 = s, e1 = end;
  // With 4 events, `prev` -0.75 and `cur` 0.25, the range 3 to 3.5 moves to -1 to -0.5 and
  // overlaps by 0.25. The range 0 to 0.1 is missed there but found by the second placement, which
  // shifts it back.
  if (prev < 0) {
    s1 = s - n;
    e1 = end - n;
  }
  const f32 s2 = s1 >= 0 ? s1 : s1 + n;
  const f32 e2 = e1 >= 0 ? e1 : e1 + n;
  const f32 overlap1 = mn(cur, e1) - mx(s1, prev);
  const f32 overlap2 = mn(cur, e2) - mx(s2, prev);
  // An overlap of exactly zero counts, so touching a bound is enough. Inversion applies to the
  // combined answer of both placements.
  return (overlap1 >= 0 || overlap2 >= 0) != invert;
}

}  // namespace transitcond

}  // namespace KR
