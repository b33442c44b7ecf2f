#pragma once
// The occlusion-query manager: queries the managed side asks for, run on the render thread.
#include "common/base/types.h"

namespace corvane {

class OcclusionQueryManager {
 public:
  // The singleton, created with room for capacity queries on first use (later capacities
  // are ignored). Safe from any thread.
  static OcclusionQueryManager& Get(u32 capacity);
  // The singleton if it exists, else null.
  static OcclusionQueryManager* Instance();

  u32 Capacity() const { return capacity_; }

 private:
  explicit OcclusionQueryManager(u32 capacity) : capacity_(capacity) {}
  u32 capacity_;
};

}  // namespace corvane
