#pragma once
// The debug-interface adapter: the debug client that the runtime's network debug interfaces
// report to, collecting the reports for the server, which sends them at the frame's end.
// Networks report from the worker threads that update them, so collecting takes a lock; the
// store is fixed, and reports beyond it are counted as dropped.
#include <mutex>

#include "platform/comms/debug_client.h"
#include "platform/comms/protocol.h"

namespace comms {

class Server;

class DebugInterfaceAdapter final : public DebugClient {
 public:
  static constexpr u32 kMaxReports = 1024;

  // Registers itself as the server's report source.
  explicit DebugInterfaceAdapter(Server& server);
  ~DebugInterfaceAdapter() override;

  void logFloat(u32 instanceID, u32 frame, u16 node, const char* name, f32 value, const f32* extra,
                u32 numExtra) override;
  void logVector3(u32 instanceID, u32 frame, u16 node, const char* name, const f32* xyz, const f32* extra,
                  u32 numExtra) override;
  void taskQueued(u32 instanceID, u32 frame, u32 taskID, const char* taskName, u16 owningNode) override;
  void message(u32 instanceID, u32 frame, u32 messageID, u16 targetNode, u8 status) override;
  void scalarValue(u32 instanceID, u32 frame, u32 scopeString, u16 node, const char* name, f32 value,
                   u32 extra) override;
  void notify() override;

  // Moves the reports collected since the last call into out (at most max), oldest first; the
  // number moved. `dropped` receives the reports lost since then for want of room.
  u32 take(Report* out, u32 max, u32* dropped);
  u32 notifications() const;

 private:
  void add(const Report& r);

  Server& server_;
  mutable std::mutex mutex_;
  Report reports_[kMaxReports];
  u32 count_ = 0;
  u32 dropped_ = 0;
  u32 notifications_ = 0;
};

}  // namespace comms
