/*
 * Collects the runtime's debug messages as lines a test can count or compare, and starts the
 * runtime for tests that need its registry.
 */
#pragma once
// Shared helpers of the kinet tests: capture of the runtime's debug print, runtime start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krRegistry.h"

namespace kinettest {

// The sink gets this object's address, so the object must not move while installed. Destruction
// sets a null sink, not an earlier one, so an outer capture hears nothing after a nested one ends.
class DebugCapture {
 public:
  DebugCapture() { KNP::setDebugSink(&DebugCapture::sink, this); }
  ~DebugCapture() { KNP::setDebugSink(nullptr, nullptr); }
  const std::vector<std::string>& lines() const { return m_lines; }
  size_t count(const std::string& needle) const {
    size_t n = 0;
    for (const std::string& l : m_lines)
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
  void clear() { m_lines.clear(); }

 private:
  static void sink(const char* text, void* self) { static_cast<DebugCapture*>(self)->m_lines.emplace_back(text); }
  std::vector<std::string> m_lines;
};

inline KR::Manager& startRuntime() {
  // A failed start is recorded without leaving the function, because ASSERT_TRUE cannot be used
  // where a value is returned.
  EXPECT_TRUE(KR::initialiseRuntime());
  return KR::Manager::getInstance();
}

}  // namespace kinettest
