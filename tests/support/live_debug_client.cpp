/*
 * Plays the remote end of the live debugging protocol over a loopback socket. A request is built
 * as a big-endian payload, framed and sent; received bytes gather in one buffer, from which whole
 * frames are cut, and frames nobody is waiting for yet are set aside by arrival. While waiting,
 * the client keeps calling the given service callback, so a server driven from the same thread can
 * make progress. A missing, short or mismatched reply comes back as an empty optional.
 */
#include "tests/support/live_debug_client.h"

#include <chrono>
#include <cstring>

#include "common/base/byte_io.h"
#include "platform/comms/protocol.h"
#include "platform/os/socket.h"

namespace livedebugtest {

namespace {
constexpr int kPollMs = 5;
using Clock = std::chrono::steady_clock;
base::ByteBuilder Payload() { return base::ByteBuilder(base::ByteOrder::Big); }
}  // namespace

// Looks for count consecutive free ports: the system picks the first, and the following numbers
// are tried in turn. With count 3 and first 40000, ports 40001 and 40002 must be free too. If 200
// attempts fail, nothing is held.
HeldPorts::HeldPorts(u16 count) {
  for (int attempt = 0; attempt < 200 && fds_.empty(); ++attempt) {
    u16 first = 0;
    const int fd = os::ListenNonBlocking("127.0.0.1", 0, 1, &first);
    if (fd < 0) continue;
    std::vector<int> fds{fd};
    // The size equals i only while each earlier port was obtained, so the first failure ends the
    // run.
    for (u16 i = 1; i < count && fds.size() == i; ++i) {
      // Ports end at 65535; without this the cast below would wrap round to low numbers.
      if (first + i > 0xFFFF) break;
      const int next = os::ListenNonBlocking("127.0.0.1", static_cast<u16>(first + i), 1, nullptr);
      if (next >= 0) fds.push_back(next);
    }
    if (fds.size() == count) {
      first_ = first;
      fds_ = std::move(fds);
    } else {
      // An incomplete run is given back before the next attempt.
      for (int f : fds) os::CloseSocket(f);
    }
  }
}

HeldPorts::~HeldPorts() {
  for (int fd : fds_) os::CloseSocket(fd);
}

// The slot stays in the list as -1, so the other ports keep their indexes.
void HeldPorts::Release(u16 i) {
  if (i >= fds_.size()) return;
  os::CloseSocket(fds_[i]);
  fds_[i] = -1;
}

LiveDebugClient::~LiveDebugClient() { Close(); }

bool LiveDebugClient::Connect(u16 port, int timeoutMs) {
  Close();
  fd_ = os::ConnectLoopback(port, timeoutMs);
  closed_ = false;
  // Bytes or frames left from an earlier connection would otherwise be taken for replies on this
  // one.
  input_.clear();
  others.clear();
  if (fd_ >= 0) os::BlockBrokenPipeSignalOnThisThread();
  return fd_ >= 0;
}

void LiveDebugClient::Close() {
  os::CloseSocket(fd_);
  fd_ = -1;
}

bool LiveDebugClient::SendRaw(const void* data, size_t size) {
  const u8* p = static_cast<const u8*>(data);
  // A send may accept only part of the data, so it continues from the first unsent byte.
  while (size > 0 && fd_ >= 0) {
    const long n = os::SendBytes(fd_, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

bool LiveDebugClient::Send(u16 id, const std::vector<u8>& payload) {
  base::ByteBuilder b = Payload();
  // The length counts the header as well as the payload, which is how TakeFrame cuts frames apart.
  b.Write(static_cast<u32>(comms::kHeaderBytes + payload.size()));
  b.Write(id);
  b.Write(static_cast<u16>(0));
  b.WriteRaw(payload.data(), payload.size());
  return SendRaw(b.bytes().data(), b.size());
}

// True means the connection is still usable, not that bytes arrived: a wait that times out also
// returns true. Once the peer has closed, it returns false until the next Connect.
bool LiveDebugClient::ReadAvailable(int waitMs) {
  if (fd_ < 0 || closed_) return false;
  if (os::WaitReadable(fd_, waitMs) != 1) return true;
  u8 buffer[16 * 1024];
  const long n = os::ReceiveBytes(fd_, buffer, sizeof(buffer));
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  input_.insert(input_.end(), buffer, buffer + n);
  return true;
}

// Searches the frames set aside first, so the oldest frame with this id is returned. Then it cuts
// frames from the input, keeping the others: if a report precedes the awaited result, the result
// is returned and the report stays for NextReports.
std::optional<Frame> LiveDebugClient::TakeFrame(u16 id) {
  for (auto it = others.begin(); it != others.end(); ++it)
    if (it->id == id) {
      Frame f = std::move(*it);
      others.erase(it);
      return f;
    }
  for (;;) {
    comms::FrameHeader h;
    if (comms::ReadFrameHeader(input_.data(), input_.size(), h) != comms::HeaderStatus::Ok) return std::nullopt;
    // A frame that has only partly arrived stays in the buffer until later reads complete it.
    if (input_.size() < h.length) return std::nullopt;
    Frame f;
    f.id = h.id;
    f.payload.assign(input_.begin() + comms::kHeaderBytes, input_.begin() + h.length);
    input_.erase(input_.begin(), input_.begin() + h.length);
    if (f.id == id) return f;
    others.push_back(std::move(f));
  }
}

std::optional<Frame> LiveDebugClient::Receive(u16 id, const Service& service, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Looked for before the deadline is checked, so a frame already received is returned even with
    // a timeout of 0.
    if (auto f = TakeFrame(id)) return f;
    if (Clock::now() >= deadline) return std::nullopt;
    if (service) service();
    if (!ReadAvailable(kPollMs)) {
      if (auto f = TakeFrame(id)) return f;
      return std::nullopt;
    }
  }
}

// Data that arrives meanwhile is kept in the input buffer and can still be taken as frames
// afterwards.
bool LiveDebugClient::WaitClosed(const Service& service, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (service) service();
    if (!ReadAvailable(kPollMs)) return closed_;
  }
  return false;
}

std::optional<HelloReply> LiveDebugClient::Hello(const Service& service) {
  base::ByteBuilder b = Payload();
  b.Write(comms::kProtocolVersion);
  if (!Send(comms::kHello, b.bytes())) return std::nullopt;
  auto f = Receive(comms::kHelloReply, service);
  if (!f) return std::nullopt;
  base::SpanReader r(f->payload.data(), f->payload.size(), base::ByteOrder::Big);
  HelloReply h;
  r.Read(h.version);
  r.Read(h.processId);
  r.Read(h.frame);
  if (!r.ok()) return std::nullopt;
  return h;
}

std::optional<std::vector<GuidBytes>> LiveDebugClient::ListDefinitions(const Service& service) {
  if (!Send(comms::kListDefinitions, {})) return std::nullopt;
  auto f = Receive(comms::kDefinitions, service);
  if (!f) return std::nullopt;
  base::SpanReader r(f->payload.data(), f->payload.size(), base::ByteOrder::Big);
  u32 n = 0;
  r.Read(n);
  std::vector<GuidBytes> out;
  // The count comes from the peer; checking the reader on each pass ends the loop soon after the
  // payload runs out, however large the count is. The partly read list is then dropped below.
  for (u32 i = 0; i < n && r.ok(); ++i) {
    GuidBytes g{};
    r.ReadRaw(g.data(), g.size());
    out.push_back(g);
  }
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<std::vector<InstanceEntry>> LiveDebugClient::ListInstances(const Service& service) {
  if (!Send(comms::kListInstances, {})) return std::nullopt;
  auto f = Receive(comms::kInstances, service);
  if (!f) return std::nullopt;
  base::SpanReader r(f->payload.data(), f->payload.size(), base::ByteOrder::Big);
  u32 n = 0;
  r.Read(n);
  std::vector<InstanceEntry> out;
  for (u32 i = 0; i < n && r.ok(); ++i) {
    InstanceEntry e;
    r.Read(e.id);
    r.ReadRaw(e.guid.data(), e.guid.size());
    r.Read(e.outputs);
    out.push_back(e);
  }
  if (!r.ok()) return std::nullopt;
  return out;
}

std::optional<std::vector<OutputEntry>> LiveDebugClient::OutputList(u32 instance, const Service& service) {
  base::ByteBuilder b = Payload();
  b.Write(instance);
  if (!Send(comms::kGetOutputList, b.bytes())) return std::nullopt;
  auto f = Receive(comms::kOutputList, service);
  if (!f) return std::nullopt;
  base::SpanReader r(f->payload.data(), f->payload.size(), base::ByteOrder::Big);
  u32 id = 0, n = 0;
  r.Read(id);
  r.Read(n);
  std::vector<OutputEntry> out;
  for (u32 i = 0; i < n && r.ok(); ++i) {
    OutputEntry e;
    r.Read(e.node);
    r.Read(e.code);
    out.push_back(e);
  }
  // The reply repeats the instance it describes, so a list for another instance is not mistaken
  // for this one.
  if (!r.ok() || id != instance) return std::nullopt;
  return out;
}

// All requests share one result message, which names the request it answers. An empty optional
// means no matching answer came, while false means the peer answered with failure. A result for
// another request is used up by the check, so requests should be made one at a time.
std::optional<bool> LiveDebugClient::Result(u16 request, const Service& service) {
  auto f = Receive(comms::kResult, service);
  if (!f) return std::nullopt;
  base::SpanReader r(f->payload.data(), f->payload.size(), base::ByteOrder::Big);
  u16 id = 0;
  u8 ok = 0;
  r.Read(id);
  r.Read(ok);
  if (!r.ok() || id != request) return std::nullopt;
  return ok != 0;
}

std::optional<bool> LiveDebugClient::EnableOutput(u32 instance, u16 node, u32 code, bool enable,
                                                  const Service& service) {
  base::ByteBuilder b = Payload();
  b.Write(instance);
  b.Write(node);
  b.Write(code);
  b.Write(static_cast<u8>(enable ? 1 : 0));
  if (!Send(comms::kEnableOutput, b.bytes())) return std::nullopt;
  return Result(comms::kEnableOutput, service);
}

std::optional<bool> LiveDebugClient::AttachInstance(u32 instance, u32 outputFlags, const Service& service) {
  base::ByteBuilder b = Payload();
  b.Write(instance);
  b.Write(outputFlags);
  if (!Send(comms::kAttachInstance, b.bytes())) return std::nullopt;
  return Result(comms::kAttachInstance, service);
}

// Sends nothing: it waits for the next report frame, starting with those set aside while another
// reply was awaited.
std::optional<std::vector<ReportEntry>> LiveDebugClient::NextReports(const Service& service) {
  auto f = Receive(comms::kFrameReports, service);
  if (!f) return std::nullopt;
  base::SpanReader r(f->payload.data(), f->payload.size(), base::ByteOrder::Big);
  u32 frame = 0, dropped = 0, n = 0;
  // The frame number and dropped count are read only to reach the entries behind them.
  r.Read(frame);
  r.Read(dropped);
  r.Read(n);
  std::vector<ReportEntry> out;
  for (u32 i = 0; i < n && r.ok(); ++i) {
    ReportEntry e;
    u8 pad = 0;
    u32 bits = 0;
    r.Read(e.kind);
    // This byte carries nothing for the caller, but skipping it would shift the fields that
    // follow.
    r.Read(pad);
    r.Read(e.node);
    r.Read(e.instance);
    r.Read(e.frame);
    r.Read(e.id);
    r.Read(bits);
    // Read as an integer first so that the byte order is converted, then copied bit for bit into
    // the value.
    std::memcpy(&e.value, &bits, 4);
    out.push_back(e);
  }
  if (!r.ok()) return std::nullopt;
  return out;
}

}  // namespace livedebugtest
