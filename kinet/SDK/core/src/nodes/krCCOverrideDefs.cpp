/*
 * Prepares override definitions stored in a blob and builds live condition objects from them. For
 * both definition types validate works on raw offsets and must precede locate, which turns them
 * into pointers; dislocate goes the other way. The runtime conditions attribute is sized by
 * getMemoryRequirements, filled by init and rebased by relocate. These three walk the located
 * condition list in the same order, so a change to the layout in one has to be made in the others.
 */
#include "kinet/nodes/krCCOverrideDefs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kinet/krAttribData.h"
#include "kinet/krBlobCheck.h"
#include "kinet/krLocate.h"
#include "kinet/krRegistry.h"
#include "kinet/nodes/krStateMachineDef.h"
#include "kinet/nodes/krTransitConditions.h"

namespace KR {

namespace {

// Half-open byte range relative to the attribute.
struct Region {
  u64 begin, end;
};
using Regions = std::vector<Region, RuntimeStlAllocator<Region>>;

// Sorts the caller's list in place. After that, comparing neighbours is enough, and ranges that
// only touch, such as [32, 48) and [48, 112), pass.
bool disjoint(Regions& r) {
  std::sort(r.begin(), r.end(), [](const Region& a, const Region& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < r.size(); ++i)
    if (r[i].begin < r[i - 1].end) return false;
  return true;
}

// [rel, rel + bytes) after the header and inside the attribute, aligned.
bool inside(BlobCheck& c, u64 attr, u64 available, u64 header, u64 rel, u64 bytes, u32 alignment, const char* what) {
  // rel is held against available first, as the subtraction would wrap otherwise.
  if (rel < header || rel > available || bytes > available - rel)
    return c.fail("%s at %llu leaves the attribute", what, (unsigned long long)rel);
  return c.aligned(attr + rel, alignment, what);
}

AttribMemoryRequirements conditionRequirements(const TransitConditionDef* c) {
  AttribMemoryRequirements r{4, 4};
  if (c && c->m_instanceGetMemoryRequirements) c->m_instanceGetMemoryRequirements(r, c);
  // Alignment 0 would break the rounding masks, which subtract 1 from it.
  if (r.alignment == 0) r.alignment = 4;
  return r;
}

}  // namespace

// --- 92 ---

void AttribDataCCOverrideConditionsDef::locate(AttribData* attr) {
  auto* d = static_cast<AttribDataCCOverrideConditionsDef*>(attr);
  d->m_allocator = nullptr;
  if (!d->m_numConditions) return;
  // The array pointer has to be real before its elements can be reached, and each element before
  // its record is located.
  refixPtr(d->m_conditions, d);
  for (u16 i = 0; i < d->m_numConditions; ++i) {
    refixPtr(d->m_conditions[i], d);
    TransitConditionDef::locate(d->m_conditions[i]);
  }
}

void AttribDataCCOverrideConditionsDef::dislocate(AttribData* attr) {
  auto* d = static_cast<AttribDataCCOverrideConditionsDef*>(attr);
  if (!d->m_numConditions) return;
  for (u16 i = 0; i < d->m_numConditions; ++i) {
    // Runs inside out: the record while its pointer still works, then that pointer, and the array
    // last.
    TransitConditionDef::dislocate(d->m_conditions[i]);
    unfixPtr(d->m_conditions[i], d);
  }
  unfixPtr(d->m_conditions, d);
}

bool AttribDataCCOverrideConditionsDef::validate(BlobCheck& c, u64 attr, u64 available) {
  constexpr u64 kHeader = sizeof(AttribDataCCOverrideConditionsDef);
  if (!c.range(attr, available, "override conditions") || available < kHeader)
    return c.fail("override conditions of %llu bytes", (unsigned long long)available);
  const u16 n = c.read<u16>(attr + 16);
  if (!n) return true;
  const u64 array = c.read<u64>(attr + 24);
  if (!inside(c, attr, available, kHeader, array, 8 * u64(n), 8, "override condition array")) return false;
  Regions rewritten;
  rewritten.push_back({array, array + 8 * u64(n)});
  const Manager& m = Manager::getInstance();
  for (u16 i = 0; i < n; ++i) {
    const u64 rel = c.read<u64>(attr + array + 8 * u64(i));
    // Guarantees the 72 bytes common to the records before the type is read. The full size depends
    // on that type and is checked once it is known.
    if (!inside(c, attr, available, kHeader, rel, 72, 8, "override condition")) return false;
    const u16 type = c.read<u16>(attr + rel);
    const u32 need = transitConditionRecordSize(type);
    if (!need || !m.findTransitConditionType(type))
      return c.fail("override condition %u has type %u, which is not registered", i, type);
    if (!inside(c, attr, available, kHeader, rel, need, 8, "override condition")) return false;
    // Collects the ranges that must not be shared, since converting one would spoil another. Two
    // entries naming the same record at 200 both give [208, 272) and are refused.
    rewritten.push_back({rel + 8, rel + 72});
  }
  return disjoint(rewritten) || c.fail("override conditions at %llu overlap", (unsigned long long)attr);
}

// --- 93 ---

void AttribDataCCOverridePropertiesDef::locate(AttribData* attr) {
  auto* d = static_cast<AttribDataCCOverridePropertiesDef*>(attr);
  d->m_allocator = nullptr;
  if (!d->m_numProperties) return;
  refixPtr(d->m_propertyIDs, d);
  refixPtr(d->m_values, d);
  const Manager& m = Manager::getInstance();
  for (u16 i = 0; i < d->m_numProperties; ++i) {
    refixPtr(d->m_values[i], d);
    // The value's type selects its own locate function; a type without one needs no more than the
    // pointer.
    if (const AttribLocateFn fn = m.getAttribLocateFn(d->m_values[i]->m_type)) fn(d->m_values[i]);
  }
}

void AttribDataCCOverridePropertiesDef::dislocate(AttribData* attr) {
  auto* d = static_cast<AttribDataCCOverridePropertiesDef*>(attr);
  if (!d->m_numProperties) return;
  const Manager& m = Manager::getInstance();
  for (u16 i = 0; i < d->m_numProperties; ++i) {
    // The type is read through the pointer, so this comes before the pointer becomes an offset
    // again.
    if (const AttribDislocateFn fn = m.getAttribDislocateFn(d->m_values[i]->m_type)) fn(d->m_values[i]);
    unfixPtr(d->m_values[i], d);
  }
  unfixPtr(d->m_values, d);
  unfixPtr(d->m_propertyIDs, d);
}

bool AttribDataCCOverridePropertiesDef::validate(BlobCheck& c, u64 attr, u64 available) {
  constexpr u64 kHeader = sizeof(AttribDataCCOverridePropertiesDef);
  if (!c.range(attr, available, "override properties") || available < kHeader)
    return c.fail("override properties of %llu bytes", (unsigned long long)available);
  const u16 n = c.read<u16>(attr + 16);
  if (!n) return true;
  const u64 ids = c.read<u64>(attr + 24), values = c.read<u64>(attr + 32);
  if (!inside(c, attr, available, kHeader, ids, 2 * u64(n), 2, "override property IDs") ||
      !inside(c, attr, available, kHeader, values, 8 * u64(n), 8, "override property values"))
    return false;
  Regions arrays;
  arrays.push_back({ids, ids + 2 * u64(n)});
  arrays.push_back({values, values + 8 * u64(n)});
  if (!disjoint(arrays)) return c.fail("override property arrays at %llu overlap", (unsigned long long)attr);
  // The arrays may come in either order; values start after whichever ends last.
  const u64 arraysEnd = std::max(ids + 2 * u64(n), values + 8 * u64(n));
  for (u16 i = 0; i < n; ++i) {
    const u64 rel = c.read<u64>(attr + values + 8 * u64(i));
    // Values follow the arrays in increasing order, so none overlaps another or an array.
    const u64 low = i == 0 ? arraysEnd : c.read<u64>(attr + values + 8 * u64(i - 1)) + 16;
    // A value may extend to the start of the next one, the last to the end of the attribute.
    // Values at 96 and 160 in an attribute of 224 bytes get 64 bytes each, and that span is what
    // their own check receives.
    const u64 next = i + 1 < n ? c.read<u64>(attr + values + 8 * u64(i + 1)) : available;
    if (rel < low || next > available || next < rel + 16)
      return c.fail("override property value %u at %llu is out of order or leaves the attribute", i,
                    (unsigned long long)rel);
    if (!c.aligned(attr + rel, 16, "override property value")) return false;
    const u16 type = c.read<u16>(attr + rel + 10);
    // A nested override definition would locate override records recursively.
    const AttribValidateFn check = type < kMaxAttribTypes ? getAttribValidateFn(type) : nullptr;
    // The range test on type guards the function lookup. A value needs both a check and a locate
    // function, because locate will run on it later.
    if (type == ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS_DEF || type == ATTRIB_TYPE_C_C_OVERRIDE_PROPERTIES_DEF || !check ||
        !Manager::getInstance().getAttribLocateFn(type))
      return c.fail("override property value %u has type %u, which cannot be checked", i, type);
    if (!check(c, attr + rel, next - rel)) return false;
  }
  return true;
}

// --- 94 ---

AttribMemoryRequirements AttribDataCCOverrideConditions::getMemoryRequirements(
    const AttribDataCCOverrideConditionsDef* def) {
  u32 alignment = 16;
  u64 size = sizeof(AttribDataCCOverrideConditions) + 8 * u64(def->m_numConditions);
  for (u16 i = 0; i < def->m_numConditions; ++i) {
    const AttribMemoryRequirements r = conditionRequirements(def->m_conditions[i]);
    alignment = std::max(alignment, r.alignment);
    // Each instance starts at its own alignment. From a running size of 60, an instance of 24
    // bytes aligned to 16 goes to 64 and ends at 88; a block alignment of 16 then rounds the total
    // to 96.
    size = roundUp(size, r.alignment) + r.size;
  }
  return {roundUp(size, alignment), alignment};
}

// Carves the header, the pointer array and then the instances from resource, in that order. The
// definition is referenced, not copied, so it must outlive this attribute.
AttribDataCCOverrideConditions* AttribDataCCOverrideConditions::init(MemoryResource& resource,
                                                                     const AttribDataCCOverrideConditionsDef* def,
                                                                     Network* net, u16 refCount) {
  const AttribMemoryRequirements r = getMemoryRequirements(def);
  auto* s = static_cast<AttribDataCCOverrideConditions*>(resource.alignAndIncrement(sizeof(AttribDataCCOverrideConditions), r.alignment));
  std::memset(s, 0, sizeof(*s));
  s->setRefCountAndType(refCount, ATTRIB_TYPE_C_C_OVERRIDE_CONDITIONS);
  s->m_def = def;
  s->m_conditions = static_cast<TransitCondition**>(resource.alignAndIncrement(8 * u64(def->m_numConditions), 4));
  for (u16 i = 0; i < def->m_numConditions; ++i) {
    const TransitConditionDef* c = def->m_conditions[i];
    // A condition without an init function keeps its slot as null, so indices still match the
    // definition.
    s->m_conditions[i] = c && c->m_instanceInit
                             ? static_cast<TransitCondition*>(c->m_instanceInit(c, &resource, net, INVALID_NODE_ID))
                             : nullptr;
  }
  return s;
}

// Recomputes the addresses from the definition instead of shifting the old pointers. The slots are
// written through the new array address, so the block at location must already be in place.
void AttribDataCCOverrideConditions::relocate(AttribData* attr, void* location) {
  auto* s = static_cast<AttribDataCCOverrideConditions*>(attr);
  const AttribDataCCOverrideConditionsDef* def = s->m_def;
  u8* base = static_cast<u8*>(location);
  u64 cursor = roundUp(sizeof(AttribDataCCOverrideConditions), 4);
  s->m_conditions = reinterpret_cast<TransitCondition**>(base + cursor);
  if (!def) return;
  cursor += 8 * u64(def->m_numConditions);
  for (u16 i = 0; i < def->m_numConditions; ++i) {
    const TransitConditionDef* c = def->m_conditions[i];
    // Nothing was carved for this slot, so the cursor must not move.
    if (!c || !c->m_instanceInit) {
      s->m_conditions[i] = nullptr;
      continue;
    }
    // Instances sit where init carved them: each at its alignment after the previous one.
    const AttribMemoryRequirements r = conditionRequirements(c);
    // Rounds the absolute address, so location needs the alignment the block was sized for. With
    // base 4096, cursor 52 and alignment 16, the instance lands at 4160 and the cursor goes on
    // from 64 plus its size.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(base) + cursor + r.alignment - 1) & ~uintptr_t(r.alignment - 1);
    cursor = at - reinterpret_cast<uintptr_t>(base) + r.size;
    s->m_conditions[i] = reinterpret_cast<TransitCondition*>(at);
    // Lets the instance rebase pointers of its own, with its new address given as both object and
    // location.
    if (c->m_defRelocate) c->m_defRelocate(s->m_conditions[i], s->m_conditions[i]);
  }
}

}  // namespace KR
