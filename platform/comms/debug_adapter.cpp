/*
 * Turns debug callbacks into fixed-size Report records and holds them until the server drains
 * them. Each logging callback packs its arguments and goes through add, which appends under
 * mutex_; take copies out and compacts under the same mutex. Names and extra values are not kept,
 * so no stored report points into the caller's memory.
 */
#include "platform/comms/debug_adapter.h"

#include <algorithm>
#include <cstring>

#include "platform/comms/server.h"

namespace comms {

DebugInterfaceAdapter::DebugInterfaceAdapter(Server& server) : server_(server) { server_.setReportSource(this); }

// Clears the pointer the constructor set, so the server must still exist when the adapter is
// destroyed.
DebugInterfaceAdapter::~DebugInterfaceAdapter() { server_.setReportSource(nullptr); }

void DebugInterfaceAdapter::add(const Report& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ < kMaxReports)
    reports_[count_++] = r;
  else
    ++dropped_;
}

void DebugInterfaceAdapter::logFloat(u32 instanceID, u32 frame, u16 node, const char*, f32 value, const f32*, u32) {
  add({ReportKind::Float, node, instanceID, frame, 0, value});
}

void DebugInterfaceAdapter::logVector3(u32 instanceID, u32 frame, u16 node, const char*, const f32* xyz, const f32*,
                                       u32) {
  // The report carries one number: the vector's first component.
  add({ReportKind::Vector3, node, instanceID, frame, 0, xyz ? xyz[0] : 0.0f});
}

void DebugInterfaceAdapter::taskQueued(u32 instanceID, u32 frame, u32 taskID, const char*, u16 owningNode) {
  add({ReportKind::TaskQueued, owningNode, instanceID, frame, taskID, 0.0f});
}

// The status travels in the float value field: status 3 is stored as 3.0f, which is exact for
// every u8.
void DebugInterfaceAdapter::message(u32 instanceID, u32 frame, u32 messageID, u16 targetNode, u8 status) {
  add({ReportKind::Message, targetNode, instanceID, frame, messageID, static_cast<f32>(status)});
}

void DebugInterfaceAdapter::scalarValue(u32 instanceID, u32 frame, u32 scopeString, u16 node, const char*, f32 value,
                                        u32) {
  add({ReportKind::Scalar, node, instanceID, frame, scopeString, value});
}

void DebugInterfaceAdapter::notify() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++notifications_;
}

u32 DebugInterfaceAdapter::notifications() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifications_;
}

// With 1024 stored, 3 dropped and max 1000, this returns 1000, slides the other 24 to the front
// and reports 3. The drop count restarts at zero even when no pointer is passed.
u32 DebugInterfaceAdapter::take(Report* out, u32 max, u32* dropped) {
  std::lock_guard<std::mutex> lock(mutex_);
  const u32 n = std::min(count_, max);
  std::memcpy(static_cast<void*>(out), reports_, n * sizeof(Report));
  // Reports that did not fit the caller's room wait for the next call.
  std::memmove(static_cast<void*>(reports_), reports_ + n, (count_ - n) * sizeof(Report));
  count_ -= n;
  if (dropped) *dropped = dropped_;
  dropped_ = 0;
  return n;
}

}  // namespace comms
