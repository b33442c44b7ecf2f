#include "platform/loginsdk/common/call_record.h"

#include <cstring>

namespace loginsdk {

void CallRecord::Add(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(std::move(line));
}

void CallRecord::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

u64 CallRecord::Export(char* buffer, u64 size) const {
  std::string all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines_) {
      all += line;
      all += '\n';
    }
  }
  if (buffer && size > 0) {
    const u64 n = all.size() < size - 1 ? all.size() : size - 1;
    std::memcpy(buffer, all.data(), n);
    buffer[n] = 0;
  }
  return all.size();
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace loginsdk
