#pragma once
// A loopback client of the live-debug server, speaking its protocol (platform/comms/protocol.h)
// as the authoring tool would. The server is serviced from the frame operations of the thread
// that owns it, so every wait takes a `service` callback that the client calls between its
// short polls; a wait ends after a bounded time.
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "common/base/types.h"

namespace livedebugtest {

using Service = std::function<void()>;
using GuidBytes = std::array<u8, 16>;

struct Frame {
  u16 id = 0;
  std::vector<u8> payload;
};
struct HelloReply {
  u32 version = 0;
  u32 processId = 0;
  u32 frame = 0;
};
struct InstanceEntry {
  u32 id = 0;
  GuidBytes guid{};
  u32 outputs = 0;
};
struct OutputEntry {
  u16 node = 0;
  u32 code = 0;
  bool operator==(const OutputEntry&) const = default;
};
struct ReportEntry {
  u8 kind = 0;
  u16 node = 0;
  u32 instance = 0;
  u32 frame = 0;
  u32 id = 0;
  f32 value = 0;
};

// Consecutive loopback ports held open (listening) until destruction, so a test can hand a
// server a range of its own, or a range every port of which is taken. The range starts at a
// port the system picked as free.
class HeldPorts {
 public:
  explicit HeldPorts(u16 count);
  ~HeldPorts();
  HeldPorts(const HeldPorts&) = delete;
  HeldPorts& operator=(const HeldPorts&) = delete;
  bool ok() const { return !fds_.empty(); }
  u16 first() const { return first_; }
  // Lets port first() + i go, for a server to take.
  void Release(u16 i);

 private:
  u16 first_ = 0;
  std::vector<int> fds_;
};

class LiveDebugClient {
 public:
  static constexpr int kDefaultTimeoutMs = 3000;

  LiveDebugClient() = default;
  ~LiveDebugClient();
  LiveDebugClient(const LiveDebugClient&) = delete;
  LiveDebugClient& operator=(const LiveDebugClient&) = delete;

  bool Connect(u16 port, int timeoutMs = kDefaultTimeoutMs);
  void Close();
  bool connected() const { return fd_ >= 0; }

  // A frame of the protocol; a payload of any size, for hostile tests too.
  bool Send(u16 id, const std::vector<u8>& payload);
  bool SendRaw(const void* data, size_t size);
  // The next frame with this id; frames of other ids met on the way are kept in `others`.
  std::optional<Frame> Receive(u16 id, const Service& service, int timeoutMs = kDefaultTimeoutMs);
  // Whether the server closed the connection within the time.
  bool WaitClosed(const Service& service, int timeoutMs = kDefaultTimeoutMs);

  std::optional<HelloReply> Hello(const Service& service);
  std::optional<std::vector<GuidBytes>> ListDefinitions(const Service& service);
  std::optional<std::vector<InstanceEntry>> ListInstances(const Service& service);
  std::optional<std::vector<OutputEntry>> OutputList(u32 instance, const Service& service);
  std::optional<bool> EnableOutput(u32 instance, u16 node, u32 code, bool enable, const Service& service);
  std::optional<bool> AttachInstance(u32 instance, u32 outputFlags, const Service& service);
  // The reports of the next kFrameReports frame.
  std::optional<std::vector<ReportEntry>> NextReports(const Service& service);

  std::vector<Frame> others;

 private:
  bool ReadAvailable(int waitMs);
  std::optional<Frame> TakeFrame(u16 id);
  std::optional<bool> Result(u16 request, const Service& service);

  int fd_ = -1;
  bool closed_ = false;
  std::vector<u8> input_;
};

}  // namespace livedebugtest
