#pragma once
// TCP sockets for the test servers and the live-debug server: listen, accept, connect, read and
// write, blocking or not. Sockets are plain descriptors; -1 means none.
#include <cstddef>

#include "common/base/types.h"

namespace os {

// Listens on 127.0.0.1 at port (0: an ephemeral one). Returns the socket, or -1.
int ListenLoopback(u16 port, int backlog, u16* boundPort);
// Waits at most timeoutMs for a connection; the accepted socket, or -1.
int AcceptConnection(int listener, int timeoutMs);
// 1 when fd has data (or the peer closed), 0 on time-out, -1 on error.
int WaitReadable(int fd, int timeoutMs);
// Bytes read (0: the peer closed), or -1.
long ReceiveBytes(int fd, void* buffer, size_t size);
// Bytes written, or -1; a peer that hung up gives -1, never a signal.
long SendBytes(int fd, const void* data, size_t size);
void CloseSocket(int fd);

// Listens on an IPv4 address in dotted form ("127.0.0.1", "0.0.0.0") at port (0: an ephemeral
// one), in non-blocking mode. The socket, or -1 when the address is not an IPv4 address or the
// port cannot be had (taken, or not allowed).
int ListenNonBlocking(const char* address, u16 port, int backlog, u16* boundPort);
// A pending connection of a non-blocking listener, itself non-blocking; -1 when none waits.
int AcceptNonBlocking(int listener);
// What a non-blocking read or write gives besides a byte count.
inline constexpr long kWouldBlock = -2;
// Bytes read, 0 when the peer closed, kWouldBlock when nothing is there yet, -1 on error.
long ReceiveNonBlocking(int fd, void* buffer, size_t size);
// Bytes written (possibly fewer than size), kWouldBlock when the socket's buffer is full, -1 on
// error (a hung-up peer included; never a signal).
long SendNonBlocking(int fd, const void* data, size_t size);
// Connects to 127.0.0.1:port, waiting at most timeoutMs; a blocking socket, or -1.
int ConnectLoopback(u16 port, int timeoutMs);
void SetNoDelay(int fd);
void SetReceiveTimeout(int fd, int timeoutMs);
// Writes of this thread to a hung-up peer (also through a TLS library) fail instead of raising
// the broken-pipe signal.
void BlockBrokenPipeSignalOnThisThread();

}  // namespace os
