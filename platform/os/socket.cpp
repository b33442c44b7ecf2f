/*
 * Sets up IPv4 TCP sockets as plain descriptors and moves bytes through them. One group of calls
 * may wait, while the NonBlocking group returns at once and tells "nothing yet" apart from an
 * error by kWouldBlock. Set-up functions close their socket when a later step fails, so a caller
 * owns a descriptor only when the result is not negative. Sends and receives retry when a signal
 * interrupts them, and may handle fewer bytes than asked.
 */
#include "platform/os/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>

namespace os {

int ListenLoopback(u16 port, int backlog, u16* boundPort) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  // getsockname overwrites address with the real binding, which is how a request for port 0 learns
  // the port the system chose.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  if (boundPort) *boundPort = ntohs(address.sin_port);
  return fd;
}

int AcceptConnection(int listener, int timeoutMs) {
  // A time-out and a poll error both end here as -1; the caller cannot tell them apart.
  if (WaitReadable(listener, timeoutMs) != 1) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, timeoutMs);
  // A wait interrupted by a signal is reported as a time-out, so 0 can come back before timeoutMs
  // has passed.
  if (r < 0) return errno == EINTR ? 0 : -1;
  // A hang-up or socket error also makes poll return 1; the read that follows tells which it was.
  return r > 0 ? 1 : 0;
}

long ReceiveBytes(int fd, void* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

long SendBytes(int fd, const void* data, size_t size) {
  for (;;) {
    // MSG_NOSIGNAL turns the SIGPIPE of a closed peer into a plain EPIPE error.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

void CloseSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

namespace {
bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}
// Reads errno, so it must be called directly after the failed call, before anything else can
// change it.
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
}  // namespace

int ListenNonBlocking(const char* address, u16 port, int backlog, u16* boundPort) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  // Host names such as "localhost" are refused too. The check comes before the socket exists, so
  // there is nothing to close.
  if (!address || ::inet_pton(AF_INET, address, &at.sin_addr) != 1) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Lets a restarted server take its port back from connections still in TIME_WAIT; a port
  // another socket listens on stays taken.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t length = sizeof at;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    ::close(fd);
    return -1;
  }
  if (boundPort) *boundPort = ntohs(at.sin_port);
  return fd;
}

int AcceptNonBlocking(int listener) {
  for (;;) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is
    // requested here.
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0 && errno == EINTR) continue;
    return fd;
  }
}

long ReceiveNonBlocking(int fd, void* buffer, size_t size) {
  for (;;) {
    // MSG_DONTWAIT keeps this one call from waiting even if fd itself is in blocking mode.
    ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return WouldBlock() ? kWouldBlock : -1;
  }
}

long SendNonBlocking(int fd, const void* data, size_t size) {
  for (;;) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return WouldBlock() ? kWouldBlock : -1;
  }
}

int ConnectLoopback(u16 port, int timeoutMs) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  // A blocking connect would ignore timeoutMs; in non-blocking mode it returns EINPROGRESS and
  // poll bounds the wait.
  if (!SetNonBlocking(fd)) {
    ::close(fd);
    return -1;
  }
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // A failed connect makes the socket writable as well, so SO_ERROR decides: it is 0 when
    // connected and ECONNREFUSED when nobody listens.
    connected = ::poll(&p, 1, timeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                error == 0;
  }
  const int flags = ::fcntl(fd, F_GETFL, 0);
  // Clears only O_NONBLOCK and keeps the other flags, since callers are given a blocking socket.
  if (!connected || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SetNoDelay(int fd) {
  // Turns off the delay that gathers small writes into larger packets, so short messages leave at
  // once.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void SetReceiveTimeout(int fd, int timeoutMs) {
  // 2500 ms becomes 2 s and 500000 µs. Zero means no time-out: receives then wait indefinitely.
  timeval tv{timeoutMs / 1000, static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void BlockBrokenPipeSignalOnThisThread() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // SIG_BLOCK adds to the thread's mask and leaves other signals as they were; threads it starts
  // afterwards inherit the mask.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace os
