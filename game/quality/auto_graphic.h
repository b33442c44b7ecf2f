#pragma once
// The automatic graphics-quality controller: slot 0's measured load against its target drives a
// score in [-100, 100]; a tick answers -1 (lower) at -100, +1 (raise) at +100, else 0.
#include "common/base/types.h"

namespace game {

struct AutoGraphicSlot {
  i32 score = 0;
  i32 lastStep = 0;
  f32 load = 0;
  f32 secondLoad = 0;
  f32 target = 0;
};

class AutoGraphicController {
 public:
  static constexpr u32 kSlots = 10;
  static constexpr u64 kTickWrap = 1000;  // the tick runs 0 .. 1000

  void Init(i32 mode);
  void SetLoad(i32 slot, f32 load, f32 secondLoad, f32 target);
  i32 Adjust();
  // Writes 0 to both for a slot outside 0 .. 9; nothing when either pointer is null.
  void Data(i32 slot, i32* score, i32* lastStep) const;
  u64 Tick() const { return tick_; }

 private:
  AutoGraphicSlot slots_[kSlots];
  i32 mode_ = -1;
  u64 tick_ = 0;
  i32 result_ = 0;
};

AutoGraphicController& Controller();

}  // namespace game
