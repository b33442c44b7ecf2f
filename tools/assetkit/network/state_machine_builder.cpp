/*
 * Serialises a state machine and its transition conditions into one relocatable attribute. The
 * condition functions pack their arguments through Data into a type number, an invert byte and raw
 * bytes. StateMachineDef then appends fixed fields, states, per-state lists, condition offsets and
 * condition records to a Writer, filling in each offset once its target is allocated. States refer
 * to conditions by index, so the order of the conditions vector must match the indices in the
 * lists.
 */
#include "tools/assetkit/network/state_machine_builder.h"

#include <cstring>

#include "tools/assetkit/network/attrib_writer.h"

namespace assetkit::network {

namespace {

// Type data, addressed from the record's start (the first byte lands at offset 72). The
// largest type carries 32 bytes.
struct Data {
  // Zero-filled so that gaps between fields are stored as zero. The 32 bytes cover record offsets
  // 72 to 103.
  u8 buf[32] = {};
  // High-water mark of the bytes written, not a cursor: fields may be put in any order, and the
  // stored data ends after the highest one.
  size_t used = 0;
  template <typename T>
  Data& put(size_t recordOffset, T v) {
    // Callers use record offsets, which must be 72 or more; offset 84 becomes byte 12 of buf.
    const size_t at = recordOffset - 72;
    if (at + sizeof(T) > sizeof(buf)) return *this;
    std::memcpy(buf + at, &v, sizeof(T));
    if (used < at + sizeof(T)) used = at + sizeof(T);
    return *this;
  }
  std::vector<u8> bytes() const { return std::vector<u8>(buf, buf + used); }
  // Takes 12 bytes, so a field after an address at 72 starts at 84.
  Data& address(size_t recordOffset, const AttribAddressDesc& a) {
    return put<u16>(recordOffset, a.owner)
        .put<u16>(recordOffset + 2, a.target)
        .put<u16>(recordOffset + 4, a.semantic)
        .put<u16>(recordOffset + 6, a.animSet)
        .put<u32>(recordOffset + 8, a.validFrame);
  }
};

ConditionDesc make(u16 type, u8 invert, Data d) { return ConditionDesc{type, invert, d.bytes()}; }

// T sets the stored width of the test value. The callers use 4-byte types, which fill 76 to 79 and
// leave 80 for the orEqual byte.
template <typename T>
ConditionDesc compare(u16 type, u16 node, u16 pin, T test, bool orEqual) {
  Data d;
  d.put<u16>(72, node).put<u16>(74, pin).put<u8>(80, orEqual ? 1 : 0);
  d.put(76, test);
  return make(type, 0, std::move(d));
}
// The bounds take 76 to 83 and the range flag sits at 84 in the type data. The record's own invert
// byte stays 0 here.
template <typename T>
ConditionDesc range(u16 type, u16 node, u16 pin, T lower, T upper, bool invertRange) {
  Data d;
  d.put<u16>(72, node).put<u16>(74, pin).put<u8>(84, invertRange ? 1 : 0);
  d.put(76, lower);
  d.put(80, upper);
  return make(type, 0, std::move(d));
}

}  // namespace

ConditionDesc OnMessage(u32 messageID, bool invert) { return make(601, invert, Data{}.put<u32>(72, messageID)); }
ConditionDesc OnCurveEvent(AttribAddressDesc buffer, u32 userData) {
  return make(602, 0, Data{}.address(72, buffer).put<u32>(84, userData));
}
ConditionDesc CrossedPosition(AttribAddressDesc position, f32 crossAt) {
  return make(603, 0, Data{}.address(72, position).put<f32>(84, crossAt));
}
ConditionDesc CPFloatGreater(u16 node, u16 pin, f32 test, bool orEqual) { return compare(606, node, pin, test, orEqual); }
ConditionDesc StoredFlag() { return make(607, 0, Data{}); }
ConditionDesc CPFloatLess(u16 node, u16 pin, f32 test, bool orEqual) { return compare(608, node, pin, test, orEqual); }
ConditionDesc EventValueFallen(AttribAddressDesc buffer, u32 trackUserData, u32 eventUserData, f32 threshold) {
  return make(610, 0,
              Data{}.address(72, buffer).put<u32>(84, trackUserData).put<u32>(88, eventUserData).put<f32>(92, threshold));
}
// Two addresses and two floats end at 104, which fills the data buffer exactly; another field
// would need a larger buf.
ConditionDesc InSyncEventRange(AttribAddressDesc position, AttribAddressDesc track, f32 start, f32 end, bool invert) {
  return make(611, invert, Data{}.address(72, position).address(84, track).put<f32>(96, start).put<f32>(100, end));
}
// Only x, y and z of each vector are stored. Bytes 77 to 79 after the rotate flag remain zero
// padding.
ConditionDesc RayHit(i32 mode, bool rotate, Vec4 start, Vec4 direction) {
  return make(615, 0,
              Data{}
                  .put<i32>(72, mode)
                  .put<u8>(76, rotate ? 1 : 0)
                  .put<f32>(80, start.x)
                  .put<f32>(84, start.y)
                  .put<f32>(88, start.z)
                  .put<f32>(92, direction.x)
                  .put<f32>(96, direction.y)
                  .put<f32>(100, direction.z));
}
ConditionDesc NodeActive(u16 node, bool invert) { return make(617, invert, Data{}.put<u16>(72, node)); }
ConditionDesc OnTriggeredEvent(AttribAddressDesc buffer, u32 trackUserData, u32 eventUserData, bool invert) {
  return make(618, invert, Data{}.address(72, buffer).put<u32>(84, trackUserData).put<u32>(88, eventUserData));
}
ConditionDesc CPUIntGreater(u16 node, u16 pin, u32 test, bool orEqual) { return compare(621, node, pin, test, orEqual); }
ConditionDesc CPUIntLess(u16 node, u16 pin, u32 test, bool orEqual) { return compare(622, node, pin, test, orEqual); }
ConditionDesc CPIntGreater(u16 node, u16 pin, i32 test, bool orEqual) { return compare(623, node, pin, test, orEqual); }
ConditionDesc CPIntLess(u16 node, u16 pin, i32 test, bool orEqual) { return compare(624, node, pin, test, orEqual); }
ConditionDesc CPIntInRange(u16 node, u16 pin, i32 lower, i32 upper, bool invertRange) {
  return range(625, node, pin, lower, upper, invertRange);
}
ConditionDesc CPUIntInRange(u16 node, u16 pin, u32 lower, u32 upper, bool invertRange) {
  return range(626, node, pin, lower, upper, invertRange);
}
// Does not go through range: inversion uses the record's invert byte, and the data ends after the
// upper bound with no flag at 84.
ConditionDesc CPFloatInRange(u16 node, u16 pin, f32 lower, f32 upper, bool invert) {
  return make(627, invert, Data{}.put<u16>(72, node).put<u16>(74, pin).put<f32>(76, lower).put<f32>(80, upper));
}

// A comparison has 9 data bytes, giving 81 and a record of 88; a condition without data takes 72.
// The rounding keeps the next record 8-aligned.
u64 ConditionRecordSize(const ConditionDesc& c) { return roundUp(72 + c.data.size(), 8); }

AttribDesc StateMachineDef(const StateMachineDesc& d, u16 refCount) {
  Writer w;
  // Must be the first allocation, because the field constants are absolute offsets that include
  // the attribute header.
  w.alloc(kStateMachineFixedSize, 16);
  w.put(kStateMachineDefaultStateAt, d.defaultStartingState);
  w.put(kStateMachineNumStatesAt, u16(d.states.size()));
  w.put(kStateMachineNumConditionsAt, u16(d.conditions.size()));
  w.put(kStateMachinePrioritiseAt, u8(d.prioritiseGlobalTransitions ? 1 : 0));

  // The states form one contiguous array so that state i is found at a stride of 48. With two
  // states they start at 48 and 96, and the global state at 144.
  const size_t statesAt = w.alloc(kStateDefSize * d.states.size(), 16);
  const size_t globalAt = w.alloc(kStateDefSize, 16);
  w.put(kStateMachineStatesAt, u64(statesAt));
  w.put(kStateMachineGlobalStateAt, u64(globalAt));

  // Positions are held as offsets into the writer rather than pointers, since each list allocates
  // more room while the state is being written.
  auto writeState = [&](size_t at, const StateDesc& s) {
    w.put(at + 0, s.node);
    w.put(at + 2, u16(s.entryConditions.size()));
    w.put(at + 20, u16(s.exitConditions.size()));
    w.put(at + 32, u16(s.breakoutEnabled ? 1 : 0));
    w.put(at + 34, u16(s.exitTransitions.size()));
    auto list = [&](size_t field, const std::vector<u16>& values) {
      // An empty list allocates nothing and leaves its offset field unwritten; the count beside it
      // is 0.
      if (values.empty()) return;
      const size_t listAt = w.alloc(2 * values.size(), 4);
      std::memcpy(w.b.data() + listAt, values.data(), 2 * values.size());
      // Relative to the state record, unlike the other offsets: a state at 96 with a list at 192
      // stores 96.
      w.put(at + field, u64(listAt - at));
    };
    list(8, s.entryConditions);
    list(24, s.exitConditions);
    list(40, s.exitTransitions);
  };
  for (size_t i = 0; i < d.states.size(); ++i) writeState(statesAt + kStateDefSize * i, d.states[i]);
  writeState(globalAt, d.globalState);

  // The whole offset array is reserved before any record, since records vary in size and would
  // otherwise break up the array.
  const size_t pointersAt = w.alloc(8 * d.conditions.size(), 8);
  w.put(kStateMachineConditionsAt, u64(pointersAt));
  for (size_t i = 0; i < d.conditions.size(); ++i) {
    const ConditionDesc& c = d.conditions[i];
    const size_t at = w.alloc(ConditionRecordSize(c), 8);
    w.put(at, c.type);
    w.put(at + 2, c.invert);
    // A condition such as StoredFlag has no data, so the copy is skipped rather than given a
    // possibly null source. Bytes 8 to 71 are left unwritten for the function slots.
    if (!c.data.empty()) std::memcpy(w.b.data() + at + 72, c.data.data(), c.data.size());
    w.put(pointersAt + 8 * i, u64(at));
  }
  return w.done(38, refCount);
}

}  // namespace assetkit::network
