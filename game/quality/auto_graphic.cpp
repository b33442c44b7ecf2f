/*
 * Turns load measurements into a slowly moving quality score. SetLoad stores the numbers, and
 * Adjust, called once per tick, steps slot 0's score by how far the loads lie from the target. All
 * callers share the single controller, and Init must select mode 0 before the score moves.
 */
#include "game/quality/auto_graphic.h"

namespace game {

AutoGraphicController& Controller() {
  static AutoGraphicController controller;
  return controller;
}

void AutoGraphicController::Init(i32 mode) {
  mode_ = mode;
  for (AutoGraphicSlot& s : slots_) s.score = s.lastStep = 0;
}

void AutoGraphicController::SetLoad(i32 slot, f32 load, f32 secondLoad, f32 target) {
  // The unsigned cast also turns negative slots into large numbers, so one comparison rejects both
  // ends.
  if (u32(slot) >= kSlots) return;
  AutoGraphicSlot& s = slots_[slot];
  s.load = load;
  s.secondLoad = secondLoad;
  s.target = target;
}

i32 AutoGraphicController::Adjust() {
  result_ = 0;
  if (++tick_ > kTickWrap) tick_ = 0;
  if (mode_ != 0) return 0;
  AutoGraphicSlot& s = slots_[0];
  const f32 L = s.load, S = s.secondLoad, T = s.target;
  i32 step;
  // With target 30, loads 34 and 31 pass 33 and 30, so the step is -30; from score 0 the fourth
  // such tick reaches -120, is held at -100 and answers -1.
  if (L > 1.1f * T && S > T) {
    step = -30;
  } else if (L > T) {
    step = -10;
  } else if (0.7f * T > L && 0.8f * T > S) {
    step = 30;
  } else if (0.8f * T > L) {
    step = 10;
  } else {
    // Between the bands the score drifts back to 0. All steps are multiples of 5, so it lands on 0
    // exactly instead of swinging around it.
    step = s.score > 0 ? -5 : (s.score < 0 ? 5 : 0);
  }
  s.lastStep = step;
  s.score += step;
  if (s.score >= 100) {
    s.score = 100;
    result_ = 1;
  } else if (s.score <= -100) {
    s.score = -100;
    result_ = -1;
  }
  return result_;
}

void AutoGraphicController::Data(i32 slot, i32* score, i32* lastStep) const {
  if (!score || !lastStep) return;
  if (u32(slot) >= kSlots) {
    *score = *lastStep = 0;
    return;
  }
  *score = slots_[slot].score;
  *lastStep = slots_[slot].lastStep;
}

}  // namespace game
