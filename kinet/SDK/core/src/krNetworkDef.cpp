/*
 * Converts a network definition between its stored form, where references are byte offsets, and
 * its live form, where they are pointers. validate() wraps the raw blob in a StoredDef, which
 * follows the offsets without writing; locate() runs that walk first and then rewrites the
 * references from the header inwards, and dislocate() turns them back from the leaves outwards. An
 * offset counts from the structure that owns it, such as the definition, a node or a message, so
 * all three paths have to use the same base for each field. The queries at the end follow pointers
 * and so need a located definition.
 */
#include "kinet/krNetworkDef.h"
#include "kinet/nodes/krStateMachineDef.h"
#include "kinet/nodes/krTransitDef.h"

#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krAttribData.h"
#include "kinet/krAttribEmittedMessageMap.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krEventTrack.h"
#include "kinet/krIdStringTable.h"
#include "kinet/krLocate.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRegistry.h"
#include "kinet/krRig.h"
#include "kinet/krTransformBuffer.h"
#include "kinet/solvers/krUnevenTerrainDefs.h"

namespace KR {

void locateQueueFnTableSet(QueueFnTableSet* set);
void locateOutputCPFnTableSet(OutputCPFnTableSet* set);
void dislocateQueueFnTableSet(QueueFnTableSet* set);
void dislocateOutputCPFnTableSet(OutputCPFnTableSet* set);

namespace {

// ------------------------------------------------------------------------------------------
// Validation of the stored form. Offsets below are from the blob start.

struct StoredDef {
  // Positions in this struct are byte offsets into the blob, not addresses. run() fills the fields
  // step by step and later checks rely on them: node() needs the function table counts, and
  // boneCount() needs the lookup tables.
  BlobCheck& c;
  u32 numSemantics;  // entries of each semantic lookup array: the count the tables were written with
  u32 numNodes = 0;
  u16 numAnimSets = 0;
  u32 numLookups = 0;
  u64 lookupArray = 0;
  u32 queueTables = 0;
  u32 outputTables = 0;

  // Stored semantic lookup table of a node type (first one when none matches), 0 when none.
  u64 lookupFor(u32 nodeType) const {
    // Has to choose like NetworkDef::getSemanticLookupTable(), so that the slots tested here are
    // the ones used after locating. The stored entries count from the blob start and so serve as
    // positions directly.
    if (numLookups == 0) return 0;
    for (u32 i = 0; i < numLookups; ++i) {
      const u64 t = c.read<u64>(lookupArray + 8 * u64(i));
      if (c.read<u32>(t) == nodeType) return t;
    }
    return c.read<u64>(lookupArray);
  }

  bool fnSet(u64 field, const char* what, u32& numTables) {
    // A set is a 16-byte header (table count, slots per table, offset of the table array), an
    // array of offsets and the tables, all counted from the set. With 2 tables of 40 slots the
    // array takes 16 bytes and each table 320.
    const u64 set = c.read<u64>(field);
    if (set == 0) {
      numTables = 0;
      // A network without nodes uses no function tables, so it may leave the set out.
      return numNodes == 0 || c.fail("%s is missing", what);
    }
    // Throughout these checks claim() covers blocks that locating may rewrite, while readOnly()
    // covers plain lists such as node IDs.
    if (!c.aligned(set, 8, what) || !c.claim(set, 16, what)) return false;
    numTables = c.read<u32>(set);
    const u32 slots = c.read<u32>(set + 4);
    u64 tables = 0;
    if (!c.at(set, c.read<u64>(set + 8), tables, what) || !c.array(tables, numTables, 8, 8, what) ||
        !c.claim(tables, 8 * u64(numTables), what))
      return false;
    for (u32 t = 0; t < numTables; ++t) {
      u64 table = 0;
      if (!c.at(set, c.read<u64>(tables + 8 * u64(t)), table, what) || !c.array(table, slots, 8, 8, what) ||
          !c.claim(table, 8 * u64(slots), what))
        return false;
    }
    return true;
  }

  bool lookups() {
    // Each 16-byte table holds a node type, the number of attribute slots per anim set and the
    // offset of a byte array with one entry per semantic. numSemantics must already be final, as
    // it sets that array's length.
    numLookups = c.read<u32>(264);
    if (numLookups == 0) return numNodes == 0 || c.fail("no semantic lookup tables for %u nodes", numNodes);
    if (!c.array(c.read<u64>(272), numLookups, 8, 8, "semantic lookup tables") ||
        !c.claim(c.read<u64>(272), 8 * u64(numLookups), "semantic lookup tables"))
      return false;
    lookupArray = c.read<u64>(272);
    for (u32 i = 0; i < numLookups; ++i) {
      u64 t = 0, lookup = 0;
      const u64 rel = c.read<u64>(lookupArray + 8 * u64(i));
      if (!c.required(rel, "semantic lookup table") || !c.at(0, rel, t, "semantic lookup table") ||
          !c.aligned(t, 8, "semantic lookup table") || !c.claim(t, 16, "semantic lookup table") ||
          !c.required(c.read<u64>(t + 8), "semantic lookup array") ||
          !c.at(t, c.read<u64>(t + 8), lookup, "semantic lookup array") ||
          !c.readOnly(lookup, numSemantics, "semantic lookup array"))
        return false;
      const u32 perSet = c.read<u32>(t + 4);
      for (u32 s = 0; s < numSemantics; ++s) {
        const u8 v = c.read<u8>(lookup + s);
        // The byte is a slot inside one anim set's group of handles, so it must be below perSet or
        // a lookup would land in the next set's group: with 4 per set, 3 passes and 4 fails.
        if (v != SemanticLookupTable::kInvalid && v >= perSet)
          return c.fail("semantic lookup table %u maps semantic %u to %u of %u entries", i, s, v, perSet);
      }
    }
    return true;
  }

  bool attribute(u64 node, u64 handle) {
    const u64 rel = c.read<u64>(handle);
    // An offset of 0 is an empty handle: the node has no attribute in that slot.
    if (rel == 0) return true;
    const u64 size = c.read<u64>(handle + 8);
    const u32 alignment = c.read<u32>(handle + 16);
    u64 attr = 0;
    if (!c.at(node, rel, attr, "attribute")) return false;
    // A power of two shares no bits with itself minus one: 64 & 63 is 0, while 48 & 47 is 32 and
    // is refused. Zero needs its own test because its result would be 0 as well.
    if (alignment == 0 || (alignment & (alignment - 1)) || alignment > 4096)
      return c.fail("attribute at %llu has alignment %u", (unsigned long long)attr, alignment);
    if (size < 16 || (size & 15)) return c.fail("attribute at %llu has size %llu", (unsigned long long)attr,
                                               (unsigned long long)size);
    if (!c.aligned(attr, alignment < 16 ? 16 : alignment, "attribute") || !c.claim(attr, size, "attribute"))
      return false;
    const u16 type = c.read<u16>(attr + 10);
    if (type >= kMaxAttribTypes) return c.fail("attribute at %llu has type %u", (unsigned long long)attr, type);
    // A type that lacks a validator or a locate function is refused now, while the blob is still
    // unchanged, and not halfway through locating.
    const AttribValidateFn validate = getAttribValidateFn(type);
    if (!validate || !Manager::getInstance().getAttribLocateFn(type))
      return c.fail("attribute at %llu has type %u, which cannot be located yet", (unsigned long long)attr, type);
    if (!validate(c, attr, size)) return false;
    // These types name nodes, which the general validator cannot bound because it is not given the
    // node count. It runs first so that this pass starts from a layout already accepted.
    if (type == ATTRIB_TYPE_STATE_MACHINE_DEF) return AttribDataStateMachineDef::validateNodes(c, attr, numNodes);
    if (type == ATTRIB_TYPE_TRANSIT_DEF || type == ATTRIB_TYPE_TRANSIT_SYNC_EVENTS_DEF)
      return AttribDataTransitDef::validateNodes(c, attr, numNodes);
    return type != ATTRIB_TYPE_EMITTED_MESSAGE_MAP || AttribDataEmittedMessageMap::validateTargets(c, attr, numNodes);
  }

  bool node(u32 index) {
    u64 node = 0;
    const u64 rel = c.read<u64>(c.read<u64>(152) + 8 * u64(index));
    if (!c.required(rel, "node definition") || !c.at(0, rel, node, "node definition") ||
        !c.aligned(node, 16, "node definition") || !c.claim(node, NodeDef::kSize, "node definition"))
      return false;
    const NodeID id = c.read<u16>(node + 6);
    // Child lists, connections and update tables name nodes by ID, and those IDs are bounded by
    // the node count, so ID and array position have to agree.
    if (id != index) return c.fail("node definition %u holds node ID %u", index, id);
    const u16 numChildren = c.read<u16>(node + 10);
    const u16 numCPs = c.read<u16>(node + 14);
    const u16 numHandles = c.read<u16>(node + 16);
    u64 children = 0, cps = 0, handles = 0;
    // A counted array needs its offset: 0 would stay null and be indexed later.
    if (numChildren && (!c.required(c.read<u64>(node + 32), "child node IDs") ||
                        !c.at(node, c.read<u64>(node + 32), children, "child node IDs") ||
                        !c.array(children, numChildren, 2, 2, "child node IDs") ||
                        !c.readOnly(children, 2 * u64(numChildren), "child node IDs")))
      return false;
    for (u16 i = 0; i < numChildren; ++i) {
      const u16 child = c.read<u16>(children + 2 * u64(i));
      // INVALID_NODE_ID marks an empty child slot, which getRootNodeID() skips too.
      if (child != INVALID_NODE_ID && child >= numNodes) return c.fail("node %u has child %u", index, child);
    }
    if (numCPs && (!c.required(c.read<u64>(node + 40), "input control-parameter connections") ||
                   !c.at(node, c.read<u64>(node + 40), cps, "input control-parameter connections") ||
                   !c.array(cps, numCPs, 4, 2, "input control-parameter connections") ||
                   !c.readOnly(cps, 4 * u64(numCPs), "input control-parameter connections")))
      return false;
    for (u16 i = 0; i < numCPs; ++i) {
      // A source of INVALID_NODE_ID is an unconnected pin, which reads as absent.
      const u16 source = c.read<u16>(cps + 4 * u64(i));
      if (source != INVALID_NODE_ID && source >= numNodes)
        return c.fail("node %u reads a control parameter of node %u", index, source);
    }
    if (numHandles) {
      if (!c.required(c.read<u64>(node + 48), "attribute handles") ||
          !c.at(node, c.read<u64>(node + 48), handles, "attribute handles") ||
          !c.array(handles, numHandles, 24, 8, "attribute handles") ||
          !c.claim(handles, 24 * u64(numHandles), "attribute handles"))
        return false;
      // attribute() comes first because rigJoints() reads the attribute's type without a range
      // check of its own.
      for (u16 i = 0; i < numHandles; ++i)
        if (!attribute(node, handles + 24 * u64(i)) || !rigJoints(node, handles + 24 * u64(i), i)) return false;
    }
    const u16 qIndex = c.read<u16>(node + 56);
    const u16 oIndex = c.read<u16>(node + 58);
    if (queueTables && qIndex >= queueTables) return c.fail("node %u uses queuing table %u of %u", index, qIndex, queueTables);
    if (outputTables && oIndex >= outputTables)
      return c.fail("node %u uses output control-parameter table %u of %u", index, oIndex, outputTables);
    const u64 specific = c.read<u64>(node + 136);
    u64 at = 0;
    if (specific && (!c.at(node, specific, at, "node-specific data") || !c.range(at, 1, "node-specific data")))
      return false;
    return true;
  }

  bool messages() {
    const u32 count = c.read<u32>(248);
    if (count == 0) return true;
    const u64 array = c.read<u64>(256);
    if (!c.array(array, count, 8, 8, "message definitions") || !c.claim(array, 8 * u64(count), "message definitions"))
      return false;
    const Manager& m = Manager::getInstance();
    for (u32 i = 0; i < count; ++i) {
      const u64 rel = c.read<u64>(array + 8 * u64(i));
      // A zero entry is an unused slot, which locate() leaves null.
      if (rel == 0) continue;
      u64 msg = 0, at = 0;
      if (!c.at(0, rel, msg, "message definition") || !c.aligned(msg, 8, "message definition") ||
          !c.claim(msg, sizeof(MessageDef), "message definition"))
        return false;
      // Block, data array and name table count from the message, while a data block's contents
      // count from that block; locate() rebases them against the same bases.
      if (const u64 block = c.read<u64>(msg + 16))
        if (!c.at(msg, block, at, "message block") || !c.range(at, 1, "message block")) return false;
      const u32 numData = c.read<u32>(msg + 24);
      u64 data = 0;
      if (numData && (!c.at(msg, c.read<u64>(msg + 32), data, "message data") || !c.array(data, numData, 8, 8, "message data") ||
                      !c.claim(data, 8 * u64(numData), "message data")))
        return false;
      for (u32 d = 0; d < numData; ++d) {
        const u64 brel = c.read<u64>(data + 8 * u64(d));
        if (brel == 0) continue;
        u64 block = 0;
        if (!c.at(msg, brel, block, "message-data block") || !c.aligned(block, 8, "message-data block") ||
            !c.claim(block, sizeof(MessageDataBlock), "message-data block"))
          return false;
        const u64 dataSize = c.read<u64>(block + 8);
        // An empty data block needs neither contents nor a known type, as locate() runs no type
        // function for it.
        if (dataSize == 0) continue;
        const u32 type = c.read<u32>(block + 16);
        if (!c.at(block, c.read<u64>(block), at, "message-data contents") || !c.range(at, dataSize, "message-data contents"))
          return false;
        // locate() calls this function without testing it, so a missing or still pending one must
        // be refused here.
        if (!m.getMessageDataFn(type) || isPending(PendingKind::MessageData, type))
          return c.fail("message data of type %u cannot be located yet", type);
      }
      if (const u64 names = c.read<u64>(msg + 40)) {
        if (!c.at(msg, names, at, "message name table") || !IdStringTable::validate(c, at)) return false;
      }
    }
    return true;
  }

  // Bone count of node 0's rig in an anim set (rig attributes were checked to name rigs).
  u32 boneCount(u16 animSet) const {
    // Returns 0 whenever the rig is not known, for instance with no rig slot, an empty handle or a
    // rig the registry does not hold. rigJoints() then skips its check, and channelMaps() expects
    // no entries in that set's rig-to-shared map.
    if (numNodes == 0) return 0;
    const u64 node = c.read<u64>(c.read<u64>(152));
    const u64 table = lookupFor(c.read<u32>(node));
    if (!table) return 0;
    const u8 slot = c.read<u8>(table + c.read<u64>(table + 8) + ATTRIB_SEMANTIC_RIG);
    const u32 perSet = c.read<u32>(table + 4);
    if (slot == SemanticLookupTable::kInvalid) return 0;
    // Handles are grouped by anim set: with 5 slots per set and the rig in slot 2, anim set 3 has
    // its rig at 3 * 5 + 2 = 17.
    const u64 index = u64(animSet) * perSet + slot;
    if (index >= c.read<u16>(node + 16)) return 0;
    const u64 handles = node + c.read<u64>(node + 48);
    const u64 rel = c.read<u64>(handles + 24 * index);
    if (!rel || c.read<u16>(node + rel + 10) != ATTRIB_TYPE_RIG) return 0;
    const auto* rig =
        static_cast<const AnimRigDef*>(Manager::getInstance().getObjectPtrFromObjectID(c.read<u64>(node + rel + 16)));
    return rig ? rig->getNumBones() : 0;
  }

  // An uneven-terrain chain's joints inside the rig of its anim set (handle i of a node lies in
  // anim set i / entries per set), where that rig is known; the attribute already validated.
  bool rigJoints(u64 node, u64 handle, u16 i) const {
    const u64 rel = c.read<u64>(handle);
    if (rel == 0 || c.read<u16>(node + rel + 10) != ATTRIB_TYPE_BASIC_UNEVEN_TERRAIN_CHAIN) return true;
    const u64 table = lookupFor(c.read<u32>(node));
    const u32 perSet = table ? c.read<u32>(table + 4) : 0;
    // Reverses the grouping used in boneCount(): handle 7 with 3 slots per set belongs to anim set
    // 2. A perSet of 0 would divide by zero, and a quotient above 0xFFFF would be cut short by the
    // u16 cast.
    if (perSet == 0 || i / perSet > 0xFFFF) return true;
    const u32 bones = boneCount(u16(i / perSet));
    return bones == 0 || AttribDataBasicUnevenTerrainChain::validateJoints(c, node + rel, bones);
  }

  bool channelMaps() {
    const u64 rigToShared = c.read<u64>(304);
    const u64 sharedToRig = c.read<u64>(312);
    if (numAnimSets == 0 || (!rigToShared && !sharedToRig)) return true;
    // mapTransformBufferBetweenAnimSets() needs both directions, and locate() tests only the first
    // array before rebasing both.
    if (!rigToShared || !sharedToRig) return c.fail("only one of the two channel-map arrays is present");
    if (!c.array(rigToShared, numAnimSets, 8, 8, "rig-to-shared maps") ||
        !c.claim(rigToShared, 8 * u64(numAnimSets), "rig-to-shared maps") ||
        !c.array(sharedToRig, numAnimSets, 8, 8, "shared-to-rig maps") ||
        !c.claim(sharedToRig, 8 * u64(numAnimSets), "shared-to-rig maps"))
      return false;
    // One more than the highest shared index in use. The first loop covers all anim sets before
    // any shared-to-rig map is checked, because an index from one set is looked up in another
    // set's map. If the highest indices are 30 and 42, each shared-to-rig map needs 43 entries, or
    // 172 bytes.
    u64 numShared = 0;
    for (u16 a = 0; a < numAnimSets; ++a) {
      const u32 bones = boneCount(a);
      u64 map = 0;
      if (!c.at(0, c.read<u64>(rigToShared + 8 * u64(a)), map, "rig-to-shared map") ||
          !c.array(map, bones, 4, 4, "rig-to-shared map") || !c.readOnly(map, 4 * u64(bones), "rig-to-shared map"))
        return false;
      for (u32 i = 0; i < bones; ++i) {
        const u32 v = c.read<u32>(map + 4 * u64(i));
        // Computed in 64 bits so that the + 1 cannot wrap.
        if (v != NetworkDef::kNoMapping && u64(v) + 1 > numShared) numShared = u64(v) + 1;
      }
    }
    for (u16 a = 0; a < numAnimSets; ++a) {
      u64 map = 0;
      // The rig channels stored in this map are not bounded here; the mapping code compares each
      // with the destination's channel count.
      if (!c.at(0, c.read<u64>(sharedToRig + 8 * u64(a)), map, "shared-to-rig map") ||
          !c.array(map, numShared, 4, 4, "shared-to-rig map") ||
          !c.readOnly(map, 4 * numShared, "shared-to-rig map"))
        return false;
    }
    return true;
  }

  // A counted u16 node-ID list at `field` of the tables; every ID below the node count.
  bool nodeList(u64 tables, u64 countField, u64 offsetField, const char* what) {
    const u32 n = c.read<u32>(tables + countField);
    if (n == 0) return true;
    u64 list = 0;
    if (!c.required(c.read<u64>(tables + offsetField), what) || !c.at(tables, c.read<u64>(tables + offsetField), list, what) ||
        !c.array(list, n, 2, 2, what) || !c.readOnly(list, 2 * u64(n), what))
      return false;
    for (u32 i = 0; i < n; ++i)
      if (c.read<u16>(list + 2 * u64(i)) >= numNodes)
        return c.fail("%s entry %u names node %u of %u", what, i, c.read<u16>(list + 2 * u64(i)), numNodes);
    return true;
  }
  u16 pinsOf(u64 infos, u32 numInfos, u16 node) const {
    // Node records are 16 bytes and start with the pin count. Without records every node counts as
    // having no pin, so a non-empty pinned list then fails.
    return infos && node < numInfos ? c.read<u16>(infos + 16 * u64(node)) : 0;
  }
  bool pinnedList(u64 tables, u64 countField, u64 offsetField, u64 infos, u32 numInfos, const char* what) {
    const u32 n = c.read<u32>(tables + countField);
    // Follows the offset and reads the list directly, which is why nodeList() must have passed the
    // same two fields before.
    const u64 list = tables + c.read<u64>(tables + offsetField);
    for (u32 i = 0; i < n; ++i) {
      const u16 node = c.read<u16>(list + 2 * u64(i));
      if (pinsOf(infos, numInfos, node) == 0) return c.fail("%s node %u has no output pin", what, node);
    }
    return true;
  }

  bool updateTables() {
    const u64 tables = c.read<u64>(296);
    if (!tables) return true;
    const char* what = "update tables";
    if (!c.aligned(tables, 8, what) || !c.claim(tables, NetworkUpdateTables::kSize, what)) return false;
    const u16 root = c.read<u16>(tables);
    // Node 0 cannot be the root, in line with getRootNodeID(), which skips it among the children;
    // INVALID_NODE_ID means that no root is named.
    if (root != INVALID_NODE_ID && (root == 0 || root >= numNodes))
      return c.fail("update tables name root node %u of %u", root, numNodes);
    if (!nodeList(tables, 4, 8, "control-parameter node list") || !nodeList(tables, 16, 24, "request emitter list") ||
        !nodeList(tables, 32, 40, "delete-when-inactive list"))
      return false;
    // Per-node records first: the two pinned lists are checked against their pin counts.
    const u32 numInfos = c.read<u32>(tables + 80);
    u64 infos = 0;
    if (numInfos) {
      // Records are found by node ID, so there is one for each node or none at all.
      if (numInfos != numNodes) return c.fail("update tables hold %u node records for %u nodes", numInfos, numNodes);
      if (!c.required(c.read<u64>(tables + 88), "node records") || !c.at(tables, c.read<u64>(tables + 88), infos, what) ||
          !c.array(infos, numInfos, 16, 8, "node records") || !c.claim(infos, 16 * u64(numInfos), "node records"))
        return false;
      for (u32 i = 0; i < numInfos; ++i) {
        const u64 rec = infos + 16 * u64(i);
        if (c.read<u16>(rec) > NetworkUpdateTables::kMaxOutputPins)
          return c.fail("node %u has %u output pins", i, c.read<u16>(rec));
        const u16 numRequests = c.read<u16>(rec + 2);
        if (!numRequests) continue;
        u64 list = 0;
        if (!c.required(c.read<u64>(rec + 8), "activation requests") ||
            !c.at(tables, c.read<u64>(rec + 8), list, "activation requests") ||
            !c.array(list, numRequests, 8, 4, "activation requests") ||
            !c.readOnly(list, 8 * u64(numRequests), "activation requests"))
          return false;
      }
    }
    if (!pinnedList(tables, 4, 8, infos, numInfos, "control-parameter") ||
        !pinnedList(tables, 16, 24, infos, numInfos, "request emitter"))
      return false;
    if (const u32 n = c.read<u32>(tables + 48)) {
      u64 list = 0;
      if (!c.required(c.read<u64>(tables + 56), "emitted-request table") ||
          !c.at(tables, c.read<u64>(tables + 56), list, "emitted-request table") ||
          !c.array(list, n, 12, 4, "emitted-request table") || !c.readOnly(list, 12 * u64(n), "emitted-request table"))
        return false;
      for (u32 i = 0; i < n; ++i)
        if (c.read<u16>(list + 12 * u64(i) + 8) >= numNodes)
          return c.fail("emitted request %u names node %u of %u", i, c.read<u16>(list + 12 * u64(i) + 8), numNodes);
    }
    if (const u32 n = c.read<u32>(tables + 64)) {
      u64 list = 0;
      if (!c.required(c.read<u64>(tables + 72), "message-interest table") ||
          !c.at(tables, c.read<u64>(tables + 72), list, "message-interest table") ||
          !c.array(list, n, 16, 8, "message-interest table") || !c.claim(list, 16 * u64(n), "message-interest table"))
        return false;
      // Each 16-byte entry is a message ID, a node count and an offset; the offset counts from the
      // update tables, not from the entry, as locate() assumes.
      for (u32 i = 0; i < n; ++i) {
        const u64 entry = list + 16 * u64(i);
        const u32 count = c.read<u32>(entry + 4);
        if (!count) continue;
        u64 nodes = 0;
        if (!c.required(c.read<u64>(entry + 8), "message-interest nodes") ||
            !c.at(tables, c.read<u64>(entry + 8), nodes, "message-interest nodes") ||
            !c.array(nodes, count, 2, 2, "message-interest nodes") ||
            !c.readOnly(nodes, 2 * u64(count), "message-interest nodes"))
          return false;
        for (u32 k = 0; k < count; ++k)
          if (c.read<u16>(nodes + 2 * u64(k)) >= numNodes)
            return c.fail("message %u is handled by node %u of %u", c.read<u32>(entry), c.read<u16>(nodes + 2 * u64(k)),
                          numNodes);
      }
    }
    return true;
  }

  bool run() {
    if (!c.aligned(0, 16, "network definition") || !c.claim(144, NetworkDef::kHeaderSize - 144, "network header"))
      return false;
    numNodes = c.read<u32>(144);
    numAnimSets = c.read<u16>(160);
    // Peeks at the slot count before fnSet() checks the whole set, hence the separate 8-byte range
    // test. lookups() depends on this count; without a set the registry's own count stands.
    if (const u64 set = c.read<u64>(232); set && c.range(set, 8, "queuing-function table set"))
      numSemantics = c.read<u32>(set + 4);
    if (!fnSet(232, "queuing-function table set", queueTables) ||
        !fnSet(240, "output control-parameter table set", outputTables) || !lookups())
      return false;
    if (numNodes) {
      const u64 nodes = c.read<u64>(152);
      if (!c.array(nodes, numNodes, 8, 8, "node definitions") || !c.claim(nodes, 8 * u64(numNodes), "node definitions"))
        return false;
      for (u32 i = 0; i < numNodes; ++i)
        if (!node(i)) return false;
    }
    // Four block offsets lie at 168, 176, 184 and 192. Each block holds one further optional
    // offset in its second 8 bytes, counted from the block itself.
    for (u32 b = 0; b < 4; ++b) {
      const u64 block = c.read<u64>(168 + 8 * b);
      if (!block) continue;
      u64 inner = 0;
      if (!c.aligned(block, 8, "definition block") || !c.claim(block, 16, "definition block")) return false;
      if (const u64 rel = c.read<u64>(block + 8))
        if (!c.at(block, rel, inner, "definition block data") || !c.range(inner, 1, "definition block data"))
          return false;
    }
    if (!updateTables()) return false;
    for (u64 field : {200, 208, 216})
      if (const u64 t = c.read<u64>(field))
        if (!IdStringTable::validate(c, t)) return false;
    if (!messages()) return false;
    if (const u64 table = c.read<u64>(224))
      if (!EventTrackTable::validate(c, table)) return false;
    // Channel maps come after the nodes because their lengths follow from the rigs that node 0's
    // attributes name.
    return channelMaps() && c.finish();
  }
};

}  // namespace

// Every offset, count and alignment is checked before anything is located; a failing blob is
// refused untouched.
bool NetworkDef::validate(const void* blob, u64 size) {
  BlobCheck check(blob, size, "network definition");
  // Attribute and message types are looked up in the registry, so nothing can be judged before it
  // exists.
  if (!Manager::getInstancePtr()) return check.fail("the runtime registry is not initialised");
  // The header must be complete because run() reads its fields at fixed offsets.
  if (!blob || size < kHeaderSize) return check.fail("%llu bytes are too few", (unsigned long long)size);
  StoredDef stored{check, Manager::getInstance().getNumSemantics()};
  return stored.run();
}

bool NetworkDef::locate(NetworkDef* def, u64 size) {
  // The steps below test for null but not for range, because they rely on this call. A new
  // reference therefore needs its check in StoredDef before it is rebased here.
  if (!validate(def, size)) return false;
  const Manager& m = Manager::getInstance();
  // 1. function table sets
  if (def->m_queueFnSet) {
    // Parents are rebased before their children, as a child's offset is read through the parent's
    // new pointer.
    refixPtr(def->m_queueFnSet, def);
    locateQueueFnTableSet(def->m_queueFnSet);
  }
  if (def->m_outputCPFnSet) {
    refixPtr(def->m_outputCPFnSet, def);
    locateOutputCPFnTableSet(def->m_outputCPFnSet);
  }
  // 2. semantic lookup tables
  if (def->m_numSemanticLookupTables) {
    refixPtr(def->m_semanticLookupTables, def);
    for (u32 i = 0; i < def->m_numSemanticLookupTables; ++i) {
      refixPtr(def->m_semanticLookupTables[i], def);
      // The lookup array counts from its own table, unlike the table itself, which counts from the
      // definition.
      refixPtr(def->m_semanticLookupTables[i]->m_lookup, def->m_semanticLookupTables[i]);
    }
  }
  // 3. node definitions
  u32 missingFns = 0;
  if (def->m_numNodes) {
    refixPtr(def->m_nodeDefs, def);
    for (u32 i = 0; i < def->m_numNodes; ++i) {
      refixPtr(def->m_nodeDefs[i], def);
      NodeDef::locate(def->m_nodeDefs[i], def);
      // Counted rather than treated as an error: the definition still loads, and one message gives
      // the total instead of one per node.
      if (!def->m_nodeDefs[i]->m_deleteNodeInstanceFn || !def->m_nodeDefs[i]->m_updateNodeConnectionsFn) ++missingFns;
    }
  }
  // Unknown IDs still become null; the missing functions are reported once here.
  if (missingFns)
    KNP::debugMessagef(__FILE__, __LINE__,
                       "network definition: %u node(s) have no deleteInstance or updateConnections function", missingFns);
  // 4. blocks, optional part, name tables
  for (void*& block : def->m_blocks) {
    if (!block) continue;
    refixPtr(block, def);
    // Taken by reference so that the pointer is written back into the block's second word.
    void*& inner = *reinterpret_cast<void**>(static_cast<u8*>(block) + 8);
    refixOptionalPtr(inner, block);
  }
  if (NetworkUpdateTables* t = def->m_updateTables) {
    refixPtr(def->m_updateTables, def);
    // Until the rebase t held the stored offset, so it has to be read again before it is followed.
    t = def->m_updateTables;
    // Absent lists have offset 0 and stay null with the optional variant.
    refixOptionalPtr(t->m_controlParamNodes, t);
    refixOptionalPtr(t->m_requestEmitterNodes, t);
    refixOptionalPtr(t->m_deleteWhenInactiveNodes, t);
    refixOptionalPtr(t->m_emittedRequests, t);
    if (t->m_messageInterests) {
      refixPtr(t->m_messageInterests, t);
      for (u32 i = 0; i < t->m_numMessageInterests; ++i) refixOptionalPtr(t->m_messageInterests[i].m_nodeIDs, t);
    }
    if (t->m_nodeInfos) {
      refixPtr(t->m_nodeInfos, t);
      for (u32 i = 0; i < t->m_numNodeInfos; ++i) refixOptionalPtr(t->m_nodeInfos[i].m_activationRequests, t);
    }
  }
  for (IdStringTable** t : {&def->m_nodeNames, &def->m_messageNames, &def->m_thirdNames}) {
    if (!*t) continue;
    refixPtr(*t, def);
    IdStringTable::locate(*t);
  }
  // 5. message definitions
  if (def->m_numMessageDefs) {
    refixPtr(def->m_messageDefs, def);
    for (u32 i = 0; i < def->m_numMessageDefs; ++i) {
      MessageDef*& msg = def->m_messageDefs[i];
      if (!msg) continue;
      refixPtr(msg, def);
      refixOptionalPtr(msg->m_block, msg);
      if (msg->m_numDataBlocks) {
        refixPtr(msg->m_dataBlocks, msg);
        for (u32 d = 0; d < msg->m_numDataBlocks; ++d) {
          MessageDataBlock*& block = msg->m_dataBlocks[d];
          if (!block) continue;
          refixPtr(block, msg);
          // Order matters: the type function receives a block whose m_data is already a pointer.
          if (block->m_dataSize) {
            refixPtr(block->m_data, block);
            m.getMessageDataFn(block->m_type)(block);
          }
        }
      }
      if (msg->m_names) {
        refixPtr(msg->m_names, msg);
        IdStringTable::locate(msg->m_names);
      }
    }
  }
  // 6. the event-track table
  if (def->m_eventTracks) {
    refixPtr(def->m_eventTracks, def);
    EventTrackTable::locate(static_cast<EventTrackTable*>(def->m_eventTracks));
  }
  // 7. channel maps
  if (def->m_rigToShared && def->m_numAnimSets) {
    // Testing one array is enough, because validation refuses a definition that has anim sets and
    // just one of the two.
    refixPtr(def->m_rigToShared, def);
    refixPtr(def->m_sharedToRig, def);
    for (u16 a = 0; a < def->m_numAnimSets; ++a) {
      refixPtr(def->m_rigToShared[a], def);
      refixPtr(def->m_sharedToRig[a], def);
    }
  }
  return true;
}

bool NetworkDef::dislocate(NetworkDef* def) {
  // Takes the parts in the opposite order to locate(). Children are turned back before the pointer
  // that leads to them, since a parent that is an offset again can no longer be followed. Nothing
  // is validated, so the definition has to be located already.
  if (def->m_rigToShared && def->m_numAnimSets) {
    // Counts down without wrapping below zero: with 3 anim sets the body sees 2, 1 and 0.
    for (u16 a = def->m_numAnimSets; a-- > 0;) {
      unfixPtr(def->m_sharedToRig[a], def);
      unfixPtr(def->m_rigToShared[a], def);
    }
    unfixPtr(def->m_sharedToRig, def);
    unfixPtr(def->m_rigToShared, def);
  }
  if (def->m_eventTracks) {
    EventTrackTable::dislocate(static_cast<EventTrackTable*>(def->m_eventTracks));
    unfixPtr(def->m_eventTracks, def);
  }
  if (def->m_numMessageDefs) {
    for (u32 i = def->m_numMessageDefs; i-- > 0;) {
      MessageDef*& msg = def->m_messageDefs[i];
      if (!msg) continue;
      if (msg->m_names) {
        IdStringTable::dislocate(msg->m_names);
        unfixPtr(msg->m_names, msg);
      }
      if (msg->m_numDataBlocks) {
        for (u32 d = msg->m_numDataBlocks; d-- > 0;) {
          MessageDataBlock*& block = msg->m_dataBlocks[d];
          if (!block) continue;
          // As in locate(), m_data is touched just for blocks with a size, so an empty block keeps
          // its stored value.
          if (block->m_dataSize) unfixPtr(block->m_data, block);
          unfixPtr(block, msg);
        }
        unfixPtr(msg->m_dataBlocks, msg);
      }
      unfixOptionalPtr(msg->m_block, msg);
      unfixPtr(msg, def);
    }
    unfixPtr(def->m_messageDefs, def);
  }
  for (IdStringTable** t : {&def->m_thirdNames, &def->m_messageNames, &def->m_nodeNames}) {
    if (!*t) continue;
    IdStringTable::dislocate(*t);
    unfixPtr(*t, def);
  }
  if (NetworkUpdateTables* t = def->m_updateTables) {
    if (t->m_nodeInfos) {
      // The local t stays a real address and serves as the base throughout; the header's own
      // reference to the tables is turned back last.
      for (u32 i = 0; i < t->m_numNodeInfos; ++i) unfixOptionalPtr(t->m_nodeInfos[i].m_activationRequests, t);
      unfixPtr(t->m_nodeInfos, t);
    }
    if (t->m_messageInterests) {
      for (u32 i = 0; i < t->m_numMessageInterests; ++i) unfixOptionalPtr(t->m_messageInterests[i].m_nodeIDs, t);
      unfixPtr(t->m_messageInterests, t);
    }
    unfixOptionalPtr(t->m_emittedRequests, t);
    unfixOptionalPtr(t->m_deleteWhenInactiveNodes, t);
    unfixOptionalPtr(t->m_requestEmitterNodes, t);
    unfixOptionalPtr(t->m_controlParamNodes, t);
    unfixPtr(def->m_updateTables, def);
  }
  for (void*& block : def->m_blocks) {
    if (!block) continue;
    // The inner pointer lives inside the block, so it is undone before the block's address turns
    // into an offset.
    void*& inner = *reinterpret_cast<void**>(static_cast<u8*>(block) + 8);
    unfixOptionalPtr(inner, block);
    unfixPtr(block, def);
  }
  if (def->m_numNodes) {
    for (u32 i = def->m_numNodes; i-- > 0;) {
      NodeDef::dislocate(def->m_nodeDefs[i]);
      unfixPtr(def->m_nodeDefs[i], def);
    }
    unfixPtr(def->m_nodeDefs, def);
  }
  if (def->m_numSemanticLookupTables) {
    for (u32 i = def->m_numSemanticLookupTables; i-- > 0;) {
      // Both arguments go through the table's pointer, so this must precede the line that turns
      // that pointer into an offset.
      unfixPtr(def->m_semanticLookupTables[i]->m_lookup, def->m_semanticLookupTables[i]);
      unfixPtr(def->m_semanticLookupTables[i], def);
    }
    unfixPtr(def->m_semanticLookupTables, def);
  }
  if (def->m_outputCPFnSet) {
    dislocateOutputCPFnTableSet(def->m_outputCPFnSet);
    unfixPtr(def->m_outputCPFnSet, def);
  }
  if (def->m_queueFnSet) {
    dislocateQueueFnTableSet(def->m_queueFnSet);
    unfixPtr(def->m_queueFnSet, def);
  }
  return true;
}

bool NetworkDef::locateAsset(void* asset, u64 size) { return locate(static_cast<NetworkDef*>(asset), size); }

// --- queries ---

u32 NetworkDef::getNodeIDFromNodeName(const char* name) const {
  return m_nodeNames ? m_nodeNames->getIDFromString(name) : kInvalidID;
}
const char* NetworkDef::getNodeNameFromNodeID(u32 id) const {
  return m_nodeNames ? m_nodeNames->getStringFromID(id) : nullptr;
}
u32 NetworkDef::getNumMessageNames() const { return m_messageNames ? m_messageNames->getNumEntries() : 0; }
u32 NetworkDef::getMessageIDFromMessageName(const char* name) const {
  return m_messageNames ? m_messageNames->getIDFromString(name) : kInvalidID;
}
const char* NetworkDef::getMessageNameFromMessageID(u32 id) const {
  // Falls back to a printable text, unlike getNodeNameFromNodeID(), which returns null without a
  // table.
  return m_messageNames ? m_messageNames->getStringFromID(id) : "Unknown";
}

NodeID NetworkDef::getRootNodeID() const {
  // The update tables win even when they name INVALID_NODE_ID. Otherwise the first usable child of
  // node 0 is taken: children {INVALID_NODE_ID, 0, 4, 9} give 4.
  if (m_updateTables) return m_updateTables->m_rootNodeID;
  const NodeDef* net = getNodeDef(0);
  for (u16 i = 0; net && i < net->getNumChildNodes(); ++i)
    if (net->getChildNodeID(i) != INVALID_NODE_ID && net->getChildNodeID(i) != 0) return net->getChildNodeID(i);
  return INVALID_NODE_ID;
}

const MessageInterest* NetworkDef::findMessageInterest(u32 messageID) const {
  // Null means either that there are no update tables or that no entry has this ID. A result
  // points into the definition and is not a copy.
  if (!m_updateTables) return nullptr;
  for (u32 i = 0; i < m_updateTables->m_numMessageInterests; ++i)
    if (m_updateTables->m_messageInterests[i].m_messageID == messageID) return &m_updateTables->m_messageInterests[i];
  return nullptr;
}

const SemanticLookupTable* NetworkDef::getSemanticLookupTable(u32 nodeType) const {
  if (!m_numSemanticLookupTables) return nullptr;
  for (u32 i = 0; i < m_numSemanticLookupTables; ++i)
    if (m_semanticLookupTables[i]->m_nodeType == nodeType) return m_semanticLookupTables[i];
  // A node type without its own table shares the first one, so a null result means that there are
  // no tables at all.
  return m_semanticLookupTables[0];
}

AttribData* NetworkDef::getAttribData(NodeID node, AttribDataSemantic semantic, AnimSetIndex animSet) const {
  const NodeDef* n = getNodeDef(node);
  return n ? n->getAttribData(semantic, animSet) : nullptr;
}

AnimRigDef* NetworkDef::getRig(AnimSetIndex animSet) const {
  // The rig is an attribute of node 0. Its type is tested before the cast, and m_rig is passed on
  // as it is, so callers must expect null.
  if (animSet >= m_numAnimSets) return nullptr;
  AttribData* a = getAttribData(0, ATTRIB_SEMANTIC_RIG, animSet);
  if (!a || a->m_type != ATTRIB_TYPE_RIG) return nullptr;
  return static_cast<AttribDataRig*>(a)->m_rig;
}

u32 NetworkDef::getMaxBoneCount() const {
  // Anim sets without a rig are passed over: rigs of 60 and 85 bones with a rigless set between
  // them give 85, and no rigs at all give 0.
  u32 most = 0;
  for (u16 a = 0; a < m_numAnimSets; ++a)
    if (const AnimRigDef* rig = getRig(a))
      if (rig->getNumBones() > most) most = rig->getNumBones();
  return most;
}

bool NetworkDef::releaseAnimSourcesForAnimSet(AnimSetIndex animSet, void* userData) const {
  const Manager& m = Manager::getInstance();
  for (u32 i = 0; i < m_numNodes; ++i) {
    AttribData* a = m_nodeDefs[i]->getAttribData(ATTRIB_SEMANTIC_SOURCE_ANIM, animSet);
    if (!a || a->m_type != ATTRIB_TYPE_SOURCE_ANIM) continue;
    auto* source = static_cast<AttribDataSourceAnim*>(a);
    // The release needs the old pointer, so the attribute is cleared just afterwards; otherwise it
    // would go on naming an animation that has been given back.
    m.releaseAnimation(source->m_animID, source->m_anim, userData);
    AttribDataSourceAnim::setAnimation(a, nullptr);
  }
  return true;
}

bool NetworkDef::mapTransformBufferBetweenAnimSets(const TransformBuffer* source, AnimSetIndex sourceSet,
                                                   TransformBuffer* dest, AnimSetIndex destSet) const {
  // Each channel goes from source rig to shared index to destination rig: if rigToShared[5] is 12
  // and sharedToRig[12] is 8, source channel 5 lands in destination channel 8.
  const u32* rigToShared = getRigToSharedMap(sourceSet);
  const u32* sharedToRig = getSharedToRigMap(destSet);
  // Tested before dest is touched, so a false result leaves it unchanged.
  if (!source || !dest || !source->isPosQuat() || !dest->isPosQuat()) return false;
  const AnimRigDef* sourceRig = getRig(sourceSet);
  // The maps cover the source rig's channels; a longer buffer maps only those.
  u32 count = source->getNumChannels();
  // A rig with 60 bones limits a 70-channel buffer to 60. An unknown rig gives 0, as do missing
  // maps below; the call then still succeeds but copies channel 0 alone.
  const u32 mapped = sourceRig ? sourceRig->getNumBones() : 0;
  if (count > mapped) count = mapped;
  if (!rigToShared || !sharedToRig) count = 0;
  // Cleared first so that channels the maps do not reach read as unset instead of keeping old
  // bits.
  dest->getUsedFlags()->clearAll();
  const u32 destChannels = dest->getNumChannels();
  for (u32 i = 0; i < count; ++i) {
    const u32 shared = rigToShared[i];
    if (shared == kNoMapping) continue;
    const u32 d = sharedToRig[shared];
    // Drops rig channels beyond the destination buffer, which validation does not bound.
    if (d >= destChannels) continue;
    *dest->getPosQuatChannelPos(d) = *source->getPosQuatChannelPos(i);
    *dest->getPosQuatChannelQuat(d) = *source->getPosQuatChannelQuat(i);
    dest->getUsedFlags()->setBit(d);
  }
  // Channel 0 is copied directly, whatever the maps say, and replaces anything the loop wrote
  // there.
  if (source->getNumChannels() && destChannels) {
    *dest->getPosQuatChannelPos(0) = *source->getPosQuatChannelPos(0);
    *dest->getPosQuatChannelQuat(0) = *source->getPosQuatChannelQuat(0);
    dest->getUsedFlags()->setBit(0);
  }
  dest->calculateFullFlag();
  return true;
}

}  // namespace KR
