/*
 * Checks a stored state machine definition and converts it between its stored form, where pointer
 * fields hold offsets, and its in-memory form with real pointers. The validate step reads raw
 * values through BlobCheck while the fields are still offsets, so it has to run before locate,
 * which applies the offsets without range checks. The node check also reads the stored form and
 * relies on validate having accepted it. Dislocating undoes the conversion from the inside out.
 */
#include "kinet/nodes/krStateMachineDef.h"

#include <algorithm>
#include <vector>

#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"

namespace KR {

namespace {

// The offset sits in the pointer field itself and is replaced in place, so applying this twice to
// one field corrupts it.
template <typename T>
void addOffset(T*& p, const void* base) {
  p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + reinterpret_cast<uintptr_t>(base));
}
template <typename T>
void subOffset(T*& p, const void* base) {
  p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base));
}

// A state's list offsets count from the state record, not from the attribute. Fields of empty
// lists stay untouched, and dislocateState tests the same counts so that both directions convert
// the same fields.
void locateState(StateDef& s) {
  if (s.m_numEntryConditions) addOffset(s.m_entryConditionIndexes, &s);
  if (s.m_numExitConditions) addOffset(s.m_exitConditionIndexes, &s);
  if (s.m_numExitTransitions) addOffset(s.m_exitTransitionStateIndexes, &s);
}
void dislocateState(StateDef& s) {
  if (s.m_numEntryConditions) subOffset(s.m_entryConditionIndexes, &s);
  if (s.m_numExitConditions) subOffset(s.m_exitConditionIndexes, &s);
  if (s.m_numExitTransitions) subOffset(s.m_exitTransitionStateIndexes, &s);
}

struct Region {
  u64 begin, end;
};
using Regions = std::vector<Region, RuntimeStlAllocator<Region>>;

// One list of a stored state: its values inside the attribute, each below `limit`.
bool checkList(BlobCheck& c, u64 attr, u64 end, u64 state, u32 countAt, u32 offsetAt, u32 limit, const char* what) {
  const u16 n = c.read<u16>(state + countAt);
  if (!n) return true;
  const u64 rel = c.read<u64>(state + offsetAt);
  u64 at = 0;
  // Testing at > end first keeps end - at from wrapping. With end 1200, at 1196 and n 3, the list
  // needs 6 bytes but 4 remain, so it fails.
  if (!c.at(state, rel, at, what) || at < attr || at > end || 2 * u64(n) > end - at)
    return c.fail("state-machine %s at %llu leaves the attribute", what, (unsigned long long)at);
  if (!c.aligned(at, 2, what)) return false;
  for (u16 i = 0; i < n; ++i) {
    const u16 v = c.read<u16>(at + 2 * u64(i));
    if (v >= limit) return c.fail("state-machine %s holds %u, beyond %u", what, v, limit);
  }
  return true;
}

bool checkState(BlobCheck& c, u64 attr, u64 end, u64 state, u16 numStates, u16 numConditions) {
  return checkList(c, attr, end, state, 2, 8, numConditions, "entry conditions") &&
         checkList(c, attr, end, state, 20, 24, numConditions, "exit conditions") &&
         checkList(c, attr, end, state, 34, 40, numStates, "exit transitions");
}

}  // namespace

// Bytes a condition record of each type must have; 0 marks a type that validate rejects.
u32 transitConditionRecordSize(u16 type) {
  switch (type) {
    case 601: return 76;
    case 602: case 603: return 88;
    case 606: case 608: case 621: case 622: case 623: case 624: return 81;
    case 607: return 72;
    case 610: return 96;
    case 611: case 615: return 104;
    case 617: return 74;
    case 618: return 92;
    case 625: case 626: return 85;
    case 627: return 84;
    default: return 0;
  }
}

bool AttribDataStateMachineDef::validate(BlobCheck& c, u64 attr, u64 available) {
  if (available < sizeof(AttribDataStateMachineDef))
    return c.fail("state-machine definition at %llu has %llu bytes", (unsigned long long)attr,
                  (unsigned long long)available);
  const u64 end = attr + available;
  const u16 numStates = c.read<u16>(attr + 18);
  const u16 numConditions = c.read<u16>(attr + 20);
  const u16 defaultState = c.read<u16>(attr + 16);
  // This also rejects a definition with no states, so locate can convert m_stateDefs without
  // testing the count.
  if (defaultState >= numStates)
    return c.fail("state-machine default state %u of %u states", defaultState, numStates);
  // Regions that locating rewrites, relative to the attribute: none may overlap another.
  Regions rewritten;
  // The header's three offset fields at 24, 32 and 40, 8 bytes each.
  rewritten.push_back({24, 48});
  auto inside = [&](u64 rel, u64 bytes, u32 alignment, const char* what) {
    if (rel < sizeof(AttribDataStateMachineDef) || rel > available || bytes > available - rel)
      return c.fail("state-machine %s at %llu leaves the attribute", what, (unsigned long long)rel);
    return c.aligned(attr + rel, alignment, what);
  };
  const u64 states = c.read<u64>(attr + 24);
  const u64 global = c.read<u64>(attr + 32);
  const u64 conditions = c.read<u64>(attr + 40);
  if (!inside(states, 48 * u64(numStates), 8, "states") || !inside(global, 48, 8, "global state")) return false;
  rewritten.push_back({states, states + 48 * u64(numStates)});
  rewritten.push_back({global, global + 48});
  for (u16 i = 0; i < numStates; ++i)
    if (!checkState(c, attr, end, attr + states + 48 * u64(i), numStates, numConditions)) return false;
  if (!checkState(c, attr, end, attr + global, numStates, numConditions)) return false;
  if (numConditions) {
    if (!inside(conditions, 8 * u64(numConditions), 8, "condition array")) return false;
    rewritten.push_back({conditions, conditions + 8 * u64(numConditions)});
    const Manager& m = Manager::getInstance();
    for (u16 i = 0; i < numConditions; ++i) {
      const u64 rel = c.read<u64>(attr + conditions + 8 * u64(i));
      // The first 72 bytes must be inside before the type can be read; the type then gives the
      // full size for the second check.
      if (!inside(rel, 72, 8, "condition")) return false;
      const u16 type = c.read<u16>(attr + rel);
      const u32 need = transitConditionRecordSize(type);
      if (!need || !m.findTransitConditionType(type))
        return c.fail("state-machine condition %u has type %u, which is not registered", i, type);
      if (!inside(rel, need, 8, "condition")) return false;
      // Two array entries with the same offset produce equal regions and fail the overlap test, so
      // no condition is converted twice.
      rewritten.push_back({rel + 8, rel + 72});
    }
  }
  // Once sorted by start, if any two regions overlap then some neighbouring pair does. {24, 48}
  // followed by {48, 96} passes because end is exclusive; {40, 88} after {24, 48} fails.
  std::sort(rewritten.begin(), rewritten.end(), [](const Region& a, const Region& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < rewritten.size(); ++i)
    if (rewritten[i].begin < rewritten[i - 1].end)
      return c.fail("state-machine definition at %llu has overlapping records", (unsigned long long)attr);
  return true;
}

bool AttribDataStateMachineDef::validateNodes(BlobCheck& c, u64 attr, u32 numNodes) {
  const u16 numStates = c.read<u16>(attr + 18);
  const u64 states = c.read<u64>(attr + 24);
  for (u16 i = 0; i < numStates; ++i) {
    const NodeID node = c.read<u16>(attr + states + 48 * u64(i));
    if (node >= numNodes) return c.fail("state %u names node %u of %u", i, node, numNodes);
  }
  return true;
}

void AttribDataStateMachineDef::locate(AttribData* a) {
  auto* d = static_cast<AttribDataStateMachineDef*>(a);
  AttribDataPlain::locate(a);
  if (d->m_numConditions) {
    // The array pointer must be real before its entries can be reached, and each entry must be
    // real before its record is located.
    addOffset(d->m_conditions, d);
    for (u16 i = 0; i < d->m_numConditions; ++i) {
      addOffset(d->m_conditions[i], d);
      TransitConditionDef::locate(d->m_conditions[i]);
    }
  }
  addOffset(d->m_stateDefs, d);
  for (u16 i = 0; i < d->m_numStates; ++i) locateState(d->m_stateDefs[i]);
  addOffset(d->m_globalStateDef, d);
  locateState(*d->m_globalStateDef);
}

void AttribDataStateMachineDef::dislocate(AttribData* a) {
  auto* d = static_cast<AttribDataStateMachineDef*>(a);
  // Inner fields are turned back first, because once an outer pointer is an offset again the
  // records behind it can't be reached.
  dislocateState(*d->m_globalStateDef);
  subOffset(d->m_globalStateDef, d);
  for (u16 i = 0; i < d->m_numStates; ++i) dislocateState(d->m_stateDefs[i]);
  subOffset(d->m_stateDefs, d);
  if (d->m_numConditions) {
    for (u16 i = 0; i < d->m_numConditions; ++i) {
      TransitConditionDef::dislocate(d->m_conditions[i]);
      subOffset(d->m_conditions[i], d);
    }
    subOffset(d->m_conditions, d);
  }
}

}  // namespace KR
