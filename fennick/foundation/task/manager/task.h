#pragma once
// A periodic task of the task manager, kept by its name.
#include <string>

#include "common/base/types.h"

namespace Nimbra::ORSK {

// Whole seconds since the epoch as the task manager counts them.
i64 TaskNowSeconds();
// Tests only: the clock of the task manager (null: the wall clock).
void SetTaskClockForTesting(i64 (*now)());

class ORSKTask {
 public:
  virtual ~ORSKTask() = default;
  virtual void DoTask() = 0;
  virtual std::string GetName() = 0;
  virtual u32 GetPeriod() = 0;  // seconds
  virtual i32 GetTimeStamp() { return timeStamp_; }
  virtual void SetTimeStamp(i32 timeStamp) { timeStamp_ = timeStamp; }
  virtual i32 UpdateTimeStamp() {
    timeStamp_ = static_cast<i32>(TaskNowSeconds());
    return timeStamp_;
  }
  virtual void OnAdded() {}
  virtual void OnRemoved() {}

 private:
  i32 timeStamp_ = 0;
};

}  // namespace Nimbra::ORSK
