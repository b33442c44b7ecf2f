/*
 * Runs the debug server's sockets as non-blocking work split over the frame. beginFrame accepts
 * and reads, handing the bytes to each slot's Session, which queues answers in its output buffer;
 * flush drains that buffer as far as the socket takes bytes. frameEnd adds the collected reports
 * to the same buffers, so answers and reports leave in the order they were queued. A slot counts
 * as free when its fd is negative.
 */
#include "platform/comms/server.h"

#include <cstdio>

#include "platform/comms/debug_adapter.h"
#include "platform/os/socket.h"

namespace comms {

namespace {
constexpr size_t kReadChunk = 16 * 1024;
// Bytes a connection may read in one frame operation, so a flooding peer cannot hold the frame.
constexpr size_t kReadBudget = 4 * Session::kInputBytes;
}  // namespace

Server::Server(const Interfaces& interfaces, const char* address, u16 port)
    : interfaces_(interfaces), requestedPort_(port), scratch_(new Report[DebugInterfaceAdapter::kMaxReports]) {
  // Copies the text, so the caller's string need not outlive this call; anything past 63
  // characters is cut. A null address means loopback, reachable from this machine alone.
  std::snprintf(address_, sizeof(address_), "%s", address ? address : "127.0.0.1");
}

Server::~Server() { stop(); }

bool Server::start() {
  if (listener_ >= 0) return true;
  listener_ = os::ListenNonBlocking(address_, requestedPort_, kListenBacklog, &boundPort_);
  return listener_ >= 0;
}

void Server::stop() {
  for (Slot& s : slots_) close(s);
  os::CloseSocket(listener_);
  listener_ = -1;
}

u32 Server::numConnections() const {
  u32 n = 0;
  for (const Slot& s : slots_) n += s.fd >= 0;
  return n;
}

void Server::close(Slot& slot) {
  os::CloseSocket(slot.fd);
  slot.fd = -1;
  slot.session.reset();
}

void Server::acceptConnections() {
  for (;;) {
    const int fd = os::AcceptNonBlocking(listener_);
    if (fd < 0) return;
    Slot* free = nullptr;
    for (Slot& s : slots_)
      if (s.fd < 0) {
        free = &s;
        break;
      }
    if (!free) {
      os::CloseSocket(fd);  // full: the tool may try again later
      continue;
    }
    os::SetNoDelay(fd);
    free->fd = fd;
    // Ids count up instead of following the slot, so a tool that takes over a freed slot gets a
    // different id from the one before it.
    free->session = std::make_unique<Session>(interfaces_, nextConnectionId_++);
  }
}

void Server::readConnection(Slot& slot) {
  u8 buffer[kReadChunk];
  size_t total = 0;
  // The flush below can close the slot and destroy its session, hence the fd test on each round.
  while (slot.fd >= 0 && total < kReadBudget) {
    const long n = os::ReceiveNonBlocking(slot.fd, buffer, sizeof(buffer));
    if (n == os::kWouldBlock) return;
    if (n <= 0 || !slot.session->receive(buffer, static_cast<size_t>(n))) {
      close(slot);
      return;
    }
    total += static_cast<size_t>(n);
    // Sending between reads frees output room for the answers to the next chunk; a session that
    // cannot queue an answer makes receive fail, which costs the peer its connection.
    flush(slot);
  }
}

void Server::flush(Slot& slot) {
  if (slot.fd < 0) return;
  FrameWriter& out = slot.session->output();
  while (out.size() > 0) {
    const long n = os::SendNonBlocking(slot.fd, out.data(), out.size());
    if (n == os::kWouldBlock) return;
    if (n <= 0) {
      close(slot);
      return;
    }
    out.consume(static_cast<size_t>(n));
  }
}

void Server::beginFrame() {
  if (listener_ < 0) return;
  acceptConnections();
  for (Slot& s : slots_)
    if (s.fd >= 0) readConnection(s);
}

void Server::frameStart(f32 deltaTime) {
  deltaTime_ = deltaTime;
  for (Slot& s : slots_) flush(s);
}

void Server::sendReports() {
  if (!reports_) return;
  bool anyAttached = false;
  for (const Slot& s : slots_) anyAttached = anyAttached || (s.fd >= 0 && s.session->attached());
  u32 dropped = 0;
  // Taken even with nobody attached, so that old reports do not pile up.
  const u32 n = reports_->take(scratch_.get(), DebugInterfaceAdapter::kMaxReports, &dropped);
  if (!anyAttached) return;
  const u32 frame = interfaces_.networkList ? interfaces_.networkList->frame() : 0;
  for (Slot& s : slots_) {
    if (s.fd < 0 || !s.session->attached()) continue;
    FrameWriter& out = s.session->output();
    if (!out.begin(kFrameReports)) continue;  // a peer that does not read loses reports
    out.u32v(frame);
    out.u32v(dropped);
    out.u32v(n);
    for (u32 i = 0; i < n; ++i) {
      const Report& r = scratch_[i];
      out.u8v(static_cast<u8>(r.kind));
      out.u8v(0);
      out.u16v(r.node);
      out.u32v(r.instance);
      out.u32v(r.frame);
      out.u32v(r.id);
      out.f32v(r.value);
    }
    // end takes the whole frame back if any field did not fit, so no partial list is queued. The
    // longest frame is 8 + 12 + 1024 * 20 = 20500 bytes, under kMaxFrameBytes.
    out.end();
  }
}

void Server::frameEnd() {
  if (listener_ < 0) return;
  sendReports();
  for (Slot& s : slots_) flush(s);
}

}  // namespace comms
