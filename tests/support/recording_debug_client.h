/*
 * Each override formats its own arguments with `fmt` and passes them to `record`, which raises the
 * slot's counter and appends the line. A line has the form `what id@frame rest`, so a test can
 * compare whole strings. The counters and the list grow together, and `clear` empties both between
 * phases of a test.
 */
#pragma once
// A live-debug client that records every call it receives, in order, as readable lines, and
// counts calls per slot. Tests bind it to a network's debug interface through the client list.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/comms/debug_client.h"

namespace testsupport {

class RecordingDebugClient final : public comms::DebugClient {
 public:
  std::vector<std::string> calls;
  // Slots run from 1 to 12 and index the array directly, so entry 0 stays zero.
  unsigned slotCalls[13] = {};

  unsigned total() const {
    unsigned n = 0;
    for (unsigned c : slotCalls) n += c;
    return n;
  }
  void clear() {
    calls.clear();
    for (unsigned& c : slotCalls) c = 0;
  }

  void beginInstance(u32 id, u32 frame) override { record(1, "begin", id, frame, ""); }
  // The array pointer and its count are left out of the line. A value of 0.5 for node 2 named x,
  // with id 7 and frame 3, gives `float 7@3 2 x 0.5`.
  void logFloat(u32 id, u32 frame, u16 node, const char* name, f32 value, const f32*, u32) override {
    record(2, "float", id, frame, fmt("%u %s %g", node, name, value));
  }
  void endInstance(u32 id, u32 frame) override { record(3, "end", id, frame, ""); }
  void logVector3(u32 id, u32 frame, u16 node, const char* name, const f32* v, const f32*, u32) override {
    record(4, "vector3", id, frame, fmt("%u %s %g %g %g", node, name, v[0], v[1], v[2]));
  }
  void taskQueued(u32 id, u32 frame, u32 taskID, const char* name, u16 node) override {
    record(5, "task", id, frame, fmt("%u %s %u", taskID, name, node));
  }
  // The direction prints as `in`, `out` or `inout`; with neither set, two spaces stand before the
  // lifespan.
  void taskParameter(u32 id, u32 frame, u32 taskID, const char* semantic, u16 owner, u16 target, u32 validFrame,
                     bool in, bool out, u16 lifespan) override {
    record(6, "param", id, frame,
           fmt("%u %s %u %u %u %s%s %u", taskID, semantic, owner, target, validFrame, in ? "in" : "", out ? "out" : "",
               lifespan));
  }
  void taskQueueEnd(u32 id, u32 frame, u32 taskID) override { record(7, "taskEnd", id, frame, fmt("%u", taskID)); }
  void message(u32 id, u32 frame, u32 messageID, u16 target, u8 status) override {
    record(8, "message", id, frame, fmt("%u %u %u", messageID, target, status));
  }
  void controlParam(u32 id, u32 frame, u16 node, const void*, u32 size) override {
    record(9, "cp", id, frame, fmt("%u %u", node, size));
  }
  // The call carries no id or frame, so its line is `notify 0@0`.
  void notify() override { record(10, "notify", 0, 0, ""); }
  void scalarValue(u32 id, u32 frame, u32 scope, u16 node, const char* name, f32 value, u32 extra) override {
    record(11, "scalar", id, frame, fmt("%u %u %s %g %u", scope, node, name, value, extra));
  }
  void drawPoint(u32 id, u32 frame, u16 node, const f32* p, f32 size, const u8* c) override {
    record(12, "point", id, frame, fmt("%u %g %g %g %g %u %u %u %u", node, p[0], p[1], p[2], size, c[0], c[1], c[2], c[3]));
  }

 private:
  template <typename... A>
  static std::string fmt(const char* f, A... a) {
    // Text beyond 511 characters is cut off, still terminated.
    char buf[512];
    std::snprintf(buf, sizeof(buf), f, a...);
    return buf;
  }
  void record(unsigned slot, const char* what, u32 id, u32 frame, const std::string& rest) {
    ++slotCalls[slot];
    calls.push_back(std::string(what) + " " + std::to_string(id) + "@" + std::to_string(frame) +
                    (rest.empty() ? "" : " " + rest));
  }
};

}  // namespace testsupport
