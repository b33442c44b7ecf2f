#pragma once
// The live-debug server: listens on one address and port, takes up to kMaxConnections tools and
// services them only from its frame operations, never blocking: beginFrame accepts and answers,
// frameEnd sends the frame's reports, and every operation sends what it can of the queued
// answers. Sockets go through the OS layer. One thread (the program's main thread) calls it.
#include <memory>

#include "common/base/types.h"
#include "platform/comms/interfaces.h"
#include "platform/comms/protocol.h"
#include "platform/comms/session.h"

namespace comms {

class DebugInterfaceAdapter;

class Server {
 public:
  static constexpr u32 kMaxConnections = 4;
  static constexpr u32 kListenBacklog = 4;

  // Nothing is opened before start.
  Server(const Interfaces& interfaces, const char* address, u16 port);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the port; false when it cannot be had (taken, or an address that is not IPv4).
  bool start();
  // Closes every connection and the port.
  void stop();
  bool isRunning() const { return listener_ >= 0; }
  // The port listened on (the one asked for, or the one given for port 0).
  u16 port() const { return boundPort_; }
  u32 numConnections() const;

  void beginFrame();
  void frameStart(f32 deltaTime);
  void frameEnd();
  f32 lastDeltaTime() const { return deltaTime_; }

  // Where frameEnd takes the frame's reports from (the adapter registers itself).
  void setReportSource(DebugInterfaceAdapter* adapter) { reports_ = adapter; }

 private:
  struct Slot {
    int fd = -1;
    std::unique_ptr<Session> session;
  };
  void acceptConnections();
  void readConnection(Slot& slot);
  void flush(Slot& slot);
  void close(Slot& slot);
  void sendReports();

  Interfaces interfaces_;
  char address_[64] = {};
  u16 requestedPort_;
  u16 boundPort_ = 0;
  int listener_ = -1;
  u32 nextConnectionId_ = 1;
  f32 deltaTime_ = 0.0f;
  Slot slots_[kMaxConnections];
  DebugInterfaceAdapter* reports_ = nullptr;
  std::unique_ptr<Report[]> scratch_;
};

}  // namespace comms
