// The character-controller override node and its three attribute types.
#include "kinet/nodes/krCCOverrideNode.h"

#include <cstring>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krRegistrations.h"
#include "kinet/nodes/krStateMachineDef.h"
#include "kinet/nodes/krTransitConditions.h"
#include "krNodeQueueing.h"
#include "krNodeValues.h"

namespace KR {

namespace {

// The condition type that nodeCCOverrideHandleMessages reacts to. Conditions of other types keep
// their result when a message arrives.
constexpr u16 kOnMessageCondition = 601;

// Turns a stored offset into a pointer by adding the address of the record that holds it: offset
// 0x60 in a record at 0x1000 becomes 0x1060. Zero gets no special treatment and would become the
// record's own address, so callers test the element count before they call this.
template <typename T>
void addBase(T*& p, const void* base) {
  p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + reinterpret_cast<uintptr_t>(base));
}
// The inverse of addBase, giving back the offset from the record: 0x1060 in a record at 0x1000
// becomes 0x60 again. The pointer cannot be followed after this.
template <typename T>
void subBase(T*& p, const void* base) {
  p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base));
}

// Both the sizing and the init of the state ask here, so that they agree on where each instance
// goes. A null condition, or one without a requirements function, counts as 4 bytes at alignment
// 4. An alignment of zero is raised to 4 because the result is used for rounding.
AttribMemoryRequirements conditionRequirements(const TransitConditionDef* c) {
  AttribMemoryRequirements r{4, 4};
  if (c && c->m_instanceGetMemoryRequirements) c->m_instanceGetMemoryRequirements(r, c);
  if (r.alignment == 0) r.alignment = 4;
  return r;
}

// A list of `count` offsets at `arrayRel` (8-aligned) of records that follow the arrays in
// increasing order; `end` bounds each record to the next one. `check(i, rel, available)` tests
// one record.
template <typename Check>
bool checkRecordList(BlobCheck& c, u64 attr, u64 available, u64 arraysEnd, u64 arrayRel, u32 count, u32 alignment,
                     const char* what, Check check) {
  // Starting at the end of the arrays keeps the first record, and so all later ones, from
  // overlapping the offset lists that locating rewrites.
  u64 previous = arraysEnd;
  for (u32 i = 0; i < count; ++i) {
    const u64 rel = c.read<u64>(attr + arrayRel + 8 * u64(i));
    if (rel < previous || rel >= available)
      return c.fail("%s %u at %llu is out of order or outside its record", what, i, (unsigned long long)rel);
    if (!c.aligned(attr + rel, alignment, what)) return false;
    const u64 next = i + 1 < count ? c.read<u64>(attr + arrayRel + 8 * u64(i + 1)) : available;
    // A record may use the bytes up to the next one, or up to the end of the attribute if it is
    // the last. With 200 bytes available and records at 100 and 150, each has room for 50. A next
    // offset that is out of order is ignored here and fails on its own turn.
    const u64 room = (next > rel && next <= available ? next : available) - rel;
    if (!check(i, rel, room)) return false;
    // The next offset has to be at least one higher, so two entries cannot name the same record
    // and have it located twice.
    previous = rel + 1;
  }
  return true;
}

// The arrays of a record: each inside it, after the fixed part.
bool checkArray(BlobCheck& c, u64 attr, u64 available, u64 fixed, u64 rel, u64 bytes, u32 alignment, const char* what,
                u64& end) {
  // The offset is compared with the available size first, so the subtraction cannot wrap. With 200
  // bytes available, 32 bytes at offset 180 fail because just 20 are left.
  if (rel < fixed || rel > available || bytes > available - rel)
    return c.fail("%s at %llu leaves its record", what, (unsigned long long)rel);
  if (!c.aligned(attr + rel, alignment, what)) return false;
  // Reports the furthest end of the arrays checked so far, which the callers use as the lower
  // bound for what follows.
  if (rel + bytes > end) end = rel + bytes;
  return true;
}

}  // namespace

// --- conditions definition (92) ---

void AttribDataCCOverrideConditionsDef::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataCCOverrideConditionsDef*>(attr);
  AttribDataPlain::locate(a);
  // With no conditions the stored offset is dropped without being looked at, which is why validate
  // can accept an empty list whatever its offset says.
  if (!a->m_numConditions) {
    a->m_conditions = nullptr;
    return;
  }
  // The list has to become a real pointer before its entries can be reached, and each entry before
  // the condition behind it can be located.
  addBase(a->m_conditions, a);
  for (u32 i = 0; i < a->m_numConditions; ++i) {
    addBase(a->m_conditions[i], a);
    TransitConditionDef::locate(a->m_conditions[i]);
  }
}

// Undoes locate from the inside out: each condition is converted while its pointer still works,
// then its entry, and the list pointer last.
void AttribDataCCOverrideConditionsDef::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataCCOverrideConditionsDef*>(attr);
  if (!a->m_numConditions || !a->m_conditions) return;
  for (u32 i = 0; i < a->m_numConditions; ++i) {
    TransitConditionDef::dislocate(a->m_conditions[i]);
    subBase(a->m_conditions[i], a);
  }
  subBase(a->m_conditions, a);
}

// Works on the stored form, before locate has run, so it reads fields by byte offset: the count at
// 16 and the list offset at 24.
bool AttribDataCCOverrideConditionsDef::validate(BlobCheck& c, u64 attr, u64 available) {
  if (!c.range(attr, available, "override conditions") || available < sizeof(AttribDataCCOverrideConditionsDef))
    return c.fail("override conditions of %llu bytes", (unsigned long long)available);
  const u32 n = c.read<u32>(attr + 16);
  if (n == 0) return true;
  u64 end = sizeof(AttribDataCCOverrideConditionsDef);
  const u64 array = c.read<u64>(attr + 24);
  if (!checkArray(c, attr, available, end, array, 8 * u64(n), 8, "override condition list", end)) return false;
  const Manager& m = Manager::getInstance();
  return checkRecordList(c, attr, available, end, array, n, 8, "override condition", [&](u32 i, u64 rel, u64 room) {
    const u16 type = c.read<u16>(attr + rel);
    // The condition's type comes from its first two bytes and decides how large the record must
    // be. A type without a known size, or one the manager has not registered, is refused, as is a
    // record with less room than its type needs.
    const u32 need = transitConditionRecordSize(type);
    if (!need || !m.findTransitConditionType(type))
      return c.fail("override condition %u has type %u, which is not registered", i, type);
    return room >= need || c.fail("override condition %u of type %u needs %u bytes, has %llu", i, type, need,
                                  (unsigned long long)room);
  });
}

// --- properties definition (93) ---

void AttribDataCCOverridePropertiesDef::locate(AttribData* attr) {
  auto* a = static_cast<AttribDataCCOverridePropertiesDef*>(attr);
  AttribDataPlain::locate(a);
  // Without properties both lists become null and their stored offsets are not used.
  if (!a->m_numProperties) {
    a->m_propertyIDs = nullptr;
    a->m_values = nullptr;
    return;
  }
  addBase(a->m_propertyIDs, a);
  addBase(a->m_values, a);
  const Manager& m = Manager::getInstance();
  for (u32 i = 0; i < a->m_numProperties; ++i) {
    addBase(a->m_values[i], a);
    // The value's type can be read once its entry has been rebased. It selects the locate function
    // that fixes the pointers inside the value; a type without such a function is left as it is.
    if (const AttribLocateFn fn = m.getAttribLocateFn(a->m_values[i]->m_type)) fn(a->m_values[i]);
  }
}

// Runs in the opposite order to locate: the value's own pointers first, since its type is read
// through the entry, then the entry, and the two list pointers at the end.
void AttribDataCCOverridePropertiesDef::dislocate(AttribData* attr) {
  auto* a = static_cast<AttribDataCCOverridePropertiesDef*>(attr);
  if (!a->m_numProperties || !a->m_values) return;
  const Manager& m = Manager::getInstance();
  for (u32 i = 0; i < a->m_numProperties; ++i) {
    if (const AttribDislocateFn fn = m.getAttribDislocateFn(a->m_values[i]->m_type)) fn(a->m_values[i]);
    subBase(a->m_values[i], a);
  }
  subBase(a->m_values, a);
  subBase(a->m_propertyIDs, a);
}

bool AttribDataCCOverridePropertiesDef::validate(BlobCheck& c, u64 attr, u64 available) {
  if (!c.range(attr, available, "override properties") || available < sizeof(AttribDataCCOverridePropertiesDef))
    return c.fail("override properties of %llu bytes", (unsigned long long)available);
  const u32 n = c.read<u32>(attr + 16);
  if (n == 0) return true;
  u64 end = sizeof(AttribDataCCOverridePropertiesDef);
  const u64 ids = c.read<u64>(attr + 24);
  const u64 values = c.read<u64>(attr + 32);
  // The first call raises end to the end of the ID list, and the second takes that as its lower
  // bound, so the values have to follow the IDs. Three IDs at 48 end at 54, and the 8-aligned
  // value list can then start at 56.
  if (!checkArray(c, attr, available, end, ids, 2 * u64(n), 2, "override property IDs", end) ||
      !checkArray(c, attr, available, end, values, 8 * u64(n), 8, "override property values", end))
    return false;
  if (ids < values ? ids + 2 * u64(n) > values : values + 8 * u64(n) > ids)
    return c.fail("override property lists overlap");
  const Manager& m = Manager::getInstance();
  return checkRecordList(c, attr, available, end, values, n, 16, "override property value", [&](u32 i, u64 rel,
                                                                                                 u64 room) {
    // The attribute header must fit before the type at byte 10 is read from it.
    if (room < 16) return c.fail("override property value %u has %llu bytes", i, (unsigned long long)room);
    const u16 type = c.read<u16>(attr + rel + 10);
    // Override records inside override records would locate each other again.
    if (type == ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS_DEF || type == ATTRIB_TYPE_C_C_OVERRIDE_PROPERTIES_DEF)
      return c.fail("override property value %u is an override record of type %u", i, type);
    // The type is compared with the table limit before the lookup. A value also needs a registered
    // locate function, since locate would otherwise pass over it and leave its inner pointers as
    // offsets.
    const AttribValidateFn check = type < kMaxAttribTypes ? getAttribValidateFn(type) : nullptr;
    if (!check || !m.getAttribLocateFn(type))
      return c.fail("override property value %u has type %u, which cannot be checked", i, type);
    return check(c, attr + rel, room);
  });
}

// --- state (94) ---

AttribMemoryRequirements AttribDataCCOverrideConditions::getMemoryRequirements(
    const AttribDataCCOverrideConditionsDef* def) {
  // Adds up the same layout that init fills: the header, one pointer per condition, then the
  // instances in order. A null definition counts as having no conditions.
  const u32 n = def ? def->m_numConditions : 0;
  u32 alignment = 16;
  u64 size = sizeof(AttribDataCCOverrideConditions) + 8 * u64(n);
  for (u32 i = 0; i < n; ++i) {
    const AttribMemoryRequirements r = conditionRequirements(def->m_conditions[i]);
    if (r.alignment > alignment) alignment = r.alignment;
    // Pads to the instance's alignment before adding its size. If 100 bytes are used so far and an
    // instance needs 24 at alignment 16, it starts at 112 and the total becomes 136.
    size = roundUp(size, u64(r.alignment)) + r.size;
  }
  // The total is rounded to the strictest alignment met, at least 16, so 136 becomes 144.
  return {roundUp(size, u64(alignment)), alignment};
}

// Builds the state in memory that the caller has allocated with the size and alignment from
// getMemoryRequirements for the same definition. Null memory gives null, so a failed allocation
// can be passed straight in.
AttribDataCCOverrideConditions* AttribDataCCOverrideConditions::init(void* memory,
                                                                     const AttribDataCCOverrideConditionsDef* def,
                                                                     Network* net, KNP::MemoryAllocator* allocator,
                                                                     u16 refCount) {
  if (!memory) return nullptr;
  const AttribMemoryRequirements req = getMemoryRequirements(def);
  MemoryResource r{reinterpret_cast<uintptr_t>(memory), req.size};
  auto* s = static_cast<AttribDataCCOverrideConditions*>(r.alignAndIncrement(sizeof(AttribDataCCOverrideConditions), 16));
  std::memset(s, 0, sizeof(*s));
  s->m_allocator = allocator;
  s->setRefCountAndType(refCount, ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS);
  // The definition is kept by pointer, not copied. It has to outlive the state, because the number
  // of instances is read from it later.
  s->m_definition = def;
  const u32 n = def ? def->m_numConditions : 0;
  s->m_instances = n ? static_cast<void**>(r.alignAndIncrement(8 * u64(n), 4)) : nullptr;
  for (u32 i = 0; i < n; ++i) {
    const TransitConditionDef* c = def->m_conditions[i];
    // Must be the alignment used when sizing, or the instances would drift away from the space
    // reserved for them.
    r.align(conditionRequirements(c).alignment);
    // A condition without an init function leaves a null entry, and the functions below skip such
    // entries.
    s->m_instances[i] = c && c->m_instanceInit ? c->m_instanceInit(c, &r, net, INVALID_NODE_ID) : nullptr;
  }
  return s;
}

// Expects the record's bytes to be at the new location already, since the pointer list is read
// from there. The state's m_instances must still hold the old address, because the old start of
// the record is worked out from it.
void AttribDataCCOverrideConditions::relocate(AttribData* attr, void* location) {
  auto* s = static_cast<AttribDataCCOverrideConditions*>(attr);
  const u32 n = s->m_definition ? s->m_definition->m_numConditions : 0;
  if (!n || !s->m_instances) return;
  // Each instance keeps its distance from the start of the record.
  const uintptr_t oldBase = reinterpret_cast<uintptr_t>(s->m_instances) - sizeof(AttribDataCCOverrideConditions);
  u8* base = static_cast<u8*>(location);
  void** instances = reinterpret_cast<void**>(base + sizeof(AttribDataCCOverrideConditions));
  for (u32 i = 0; i < n; ++i) {
    void* old = instances[i];
    if (!old) continue;
    // An instance at 0x1080 in a record that began at 0x1000 moves to 0x5080 when the new record
    // begins at 0x5000. The condition's own relocate function then gets the new address to deal
    // with pointers inside the instance.
    instances[i] = base + (reinterpret_cast<uintptr_t>(old) - oldBase);
    const TransitConditionDef* c = s->m_definition->m_conditions[i];
    if (c && c->m_defRelocate) c->m_defRelocate(const_cast<TransitConditionDef*>(c), instances[i]);
  }
  s->m_instances = instances;
}

// --- node functions ---

namespace {

using namespace nodevalues;

// Gives null when the node has no such record or when it has another type, and callers treat that
// as a node without conditions.
const AttribDataCCOverrideConditionsDef* conditionsDef(const NodeDef* def) {
  const AttribData* a = def->getAttribData(ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0);
  return a && a->m_type == ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS_DEF
             ? static_cast<const AttribDataCCOverrideConditionsDef*>(a)
             : nullptr;
}

AttribDataCCOverrideConditions* overrideState(Network* net, NodeID node) {
  return static_cast<AttribDataCCOverrideConditions*>(nodeState(net, node, ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS));
}

// Sends one control-parameter input as a property: a temporary record of type 4 holding the
// pin's 16-byte value.
void sendInputProperty(const NodeDef* def, Network* net, CharacterControllerInterface* cc, u16 pin, u16 property,
                       u16 priority) {
  // An input without a value sends nothing, so the controller's property is left alone.
  const AttribData* a = inputAttrib(def, net, pin);
  if (!a) return;
  struct {
    AttribData header;
    u8 value[16];
  } tmp{};
  // The record lives on the stack and is gone when this function returns, so the pointer handed to
  // the controller is valid during the call and no longer.
  tmp.header.setRefCountAndType(0, ATTRIB_TYPE_VECTOR3);
  std::memcpy(tmp.value, reinterpret_cast<const u8*>(a) + sizeof(AttribData), sizeof(tmp.value));
  cc->overrideProperty(property, &tmp.header, priority, net->getCurrentFrameNo());
}

}  // namespace

// Allocates and registers the state that the update, message and delete functions look up. If
// there is no allocator or the allocation fails, no state is added, and the update then runs as if
// the node had no conditions, with priority 0.
void nodeCCOverrideInitInstance(NodeDef* def, Network* net) {
  const NodeID id = def->getNodeID();
  const AttribDataCCOverrideConditionsDef* conditions = conditionsDef(def);
  const AttribMemoryRequirements req = AttribDataCCOverrideConditions::getMemoryRequirements(conditions);
  KNP::MemoryAllocator* alloc = net->getPersistentAllocator();
  void* memory = alloc ? alloc->memAlloc(req.size, req.alignment) : nullptr;
  AttribDataCCOverrideConditions* s = AttribDataCCOverrideConditions::init(memory, conditions, net, alloc, 1);
  if (!s) return;
  addNodeState(net, id, {s, req.size, req.alignment, 0});
}

// Works in a fixed order: decide whether the override is active, send the properties, update the
// child's connections, then let the conditions queue what they depend on. The child is updated
// whether or not the override is active.
NodeID nodeCCOverrideUpdateConnections(NodeDef* def, Network* net) {
  const NodeID id = def->getNodeID();
  const NodeID child = nodequeue::childOf(def, net);
  AttribDataCCOverrideConditions* s = overrideState(net, id);
  const AttribDataCCOverrideConditionsDef* conditions = s ? s->m_definition : nullptr;
  const u32 n = conditions ? conditions->m_numConditions : 0;
  // With no conditions and nothing connected to pin 0 this stays true, so the properties are sent
  // at every update.
  bool active = true;
  if (pinConnected(def, 0)) {
    const AttribData* b = inputAttrib(def, net, 0);
    // A connected pin that yields no value counts as active, while a value that is not a bool, or
    // is not 1, switches the override off.
    active = !b || (b->m_type == ATTRIB_TYPE_BOOL && static_cast<const AttribDataBool*>(b)->m_value == 1);
  }
  for (u32 i = 0; i < n; ++i) {
    const TransitConditionDef* c = conditions->m_conditions[i];
    void* instance = s->m_instances[i];
    if (!c || !instance) continue;
    if (c->m_instanceUpdate) c->m_instanceUpdate(instance, c, net, child);
    // The conditions are combined with a logical and. The update call stands outside that
    // expression, so later conditions are still updated after an earlier one has failed and their
    // own state keeps moving.
    active = static_cast<const TransitCondition*>(instance)->m_satisfied != 0 && active;
  }
  auto* cc = static_cast<CharacterControllerInterface*>(net->getCharacterController());
  if (active && cc) {
    const u16 priority = conditions ? conditions->m_priority : 0;
    sendInputProperty(def, net, cc, 1, kCCOverrideInputProperty1, priority);
    sendInputProperty(def, net, cc, 2, kCCOverrideInputProperty2, priority);
    // The property record is stored per animation set. A node whose set is ANY has no index of its
    // own and uses set 0.
    const AttribData* a = def->getAttribData(ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF_ANIM_SET,
                                             nodequeue::animSetOf(net, id) == ANIMATION_SET_ANY
                                                 ? 0
                                                 : nodequeue::animSetOf(net, id));
    if (a && a->m_type == ATTRIB_TYPE_C_C_OVERRIDE_PROPERTIES_DEF) {
      const auto* p = static_cast<const AttribDataCCOverridePropertiesDef*>(a);
      for (u32 i = 0; i < p->m_numProperties; ++i)
        cc->overrideProperty(p->m_propertyIDs[i], p->m_values[i], priority, net->getCurrentFrameNo());
    }
  }
  if (child != INVALID_NODE_ID) net->updateNodeInstanceConnections(child, nodequeue::animSetOf(net, id));
  for (u32 i = 0; i < n; ++i) {
    const TransitConditionDef* c = conditions->m_conditions[i];
    if (c && c->m_instanceQueueDeps && s->m_instances[i]) c->m_instanceQueueDeps(s->m_instances[i], c, net, id);
  }
  return id;
}

// Returns true if at least one condition was waiting for this message. The result is stored in the
// condition instance and read by the next connections update, unless the condition's own update
// changes it first.
bool nodeCCOverrideHandleMessages(const Message* message, NodeID node, Network* net) {
  AttribDataCCOverrideConditions* s = message ? overrideState(net, node) : nullptr;
  if (!s || !s->m_definition) return false;
  bool handled = false;
  for (u32 i = 0; i < s->m_definition->m_numConditions; ++i) {
    const TransitConditionDef* c = s->m_definition->m_conditions[i];
    auto* instance = static_cast<TransitCondition*>(s->m_instances[i]);
    if (!c || !instance || c->m_type != kOnMessageCondition || c->at<u32>(72) != message->m_id) continue;
    // The status is flipped when the condition is inverted: status 1 without inversion gives 1,
    // status 1 with inversion gives 0, and status 0 with inversion gives 1.
    instance->m_satisfied = (c->m_invert != 0) != (message->m_status != 0) ? 1 : 0;
    handled = true;
  }
  return handled;
}

// Releases the child's instance first, then empties this node's bin except for its state, and
// finally resets the condition instances in that state so they can be used again.
void nodeCCOverrideDeleteInstance(const NodeDef* def, Network* net, u16 arg) {
  const NodeID id = def->getNodeID();
  const NodeID child = def->getNumChildNodes() ? def->getChildNodeID(0) : INVALID_NODE_ID;
  if (const NodeDef* childDef = net->getNetworkDef()->getNodeDef(child)) {
    if (childDef->getDeleteNodeInstanceFn()) NodeDef::deleteNodeInstance(childDef, net, arg);
    if (NodeConnections* c = net->getNodeConnections(child)) c->m_flags &= u8(~NodeConnections::FLAG_ACTIVE);
  }
  NodeBin* bin = net->getNodeBin(id);
  if (!bin) return;
  // Holds the address of the pointer that leads to the current entry, so an entry can be unlinked
  // without tracking the one before it. After a removal it stays put, because it already leads to
  // the next entry.
  NodeBinEntry** link = &bin->m_attributes;
  while (NodeBinEntry* e = *link) {
    if (e->m_address.m_semantic == ATTRIB_SEMANTIC_NODE_SPECIFIC_STATE) {
      link = &e->m_next;
      continue;
    }
    *link = e->m_next;
    // The attribute is released while its entry still exists, and the entry then goes back to the
    // allocator it names itself.
    e->releaseAttrib();
    e->m_allocator->memFree(e);
  }
  bin->m_lastFrameUpdate = 0xFFFFFFFF;
  // The state survived the loop above, so its instances are still there to be reset rather than
  // built anew.
  if (AttribDataCCOverrideConditions* s = overrideState(net, id))
    for (u32 i = 0; s->m_definition && i < s->m_definition->m_numConditions; ++i) {
      const TransitConditionDef* c = s->m_definition->m_conditions[i];
      if (c && c->m_instanceReset && s->m_instances[i]) c->m_instanceReset(s->m_instances[i], c);
    }
}

}  // namespace KR
