#pragma once
// The managed side's log store: four channels of named groups of entries, filled by
// AddCSharpLog (always the fourth channel) and emptied by ClearCSharpLog.
#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

class CSharpLogStore {
 public:
  static constexpr u32 kChannelCount = 4;
  static constexpr u32 kManagedChannel = 3;

  struct Entry {
    LibString first;
    LibString second;
    u32 firstNumber;
    u32 timestamp;  // low 32 bits of the performance counter when added
    u32 secondNumber;
  };
  struct Group {
    LibString name;
    TrackedVector<Entry> entries;
  };
  struct Channel {
    TrackedVector<Group> groups;
    TrackedMap<LibString, u32> index;
  };

  // The store, created on first use under its mutex.
  static CSharpLogStore& Get();

  // AddCSharpLog: 0, or 0xFFFFFFFF (nothing added) off the main thread. Null texts read as "".
  u32 Add(const char* group, const char* first, const char* second, u32 firstNumber, u32 secondNumber);
  // ClearCSharpLog: empties every channel; 0.
  u32 Clear();

  // A copy of a channel, for inspection.
  Channel Snapshot(u32 channel) const;

 private:
  CSharpLogStore() = default;
  Channel channels_[kChannelCount];
};

}  // namespace corvane
