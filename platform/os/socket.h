#pragma once
// Loopback TCP sockets for the test servers: listen on 127.0.0.1, accept, read and write.
// Sockets are plain descriptors; -1 means none.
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
void SetNoDelay(int fd);
void SetReceiveTimeout(int fd, int timeoutMs);
// Writes of this thread to a hung-up peer (also through a TLS library) fail instead of raising
// the broken-pipe signal.
void BlockBrokenPipeSignalOnThisThread();

}  // namespace os
