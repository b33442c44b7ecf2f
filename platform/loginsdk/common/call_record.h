#pragma once
// A fake SDK's record: lines appended from any thread, read back as one text, one line each.
#include <mutex>
#include <string>
#include <vector>

#include "common/base/types.h"

namespace loginsdk {

class CallRecord {
 public:
  void Add(std::string line);
  void Clear();
  // Copies the lines, each ended by '\n', into buffer (cut to size, zero-terminated when size
  // allows) and returns the full length without the zero.
  u64 Export(char* buffer, u64 size) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Text for a record line: bytes shown as they are, with '\n' and '"' escaped.
std::string Quoted(const std::string& text);

}  // namespace loginsdk
