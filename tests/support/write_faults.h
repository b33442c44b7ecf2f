#pragma once
// Faults of a file writer for tests of code that writes through os::ReplacingFile: a disk that
// fills after a number of bytes, and a process killed in the middle of writing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>

#include "platform/os/replacing_file.h"

namespace testsupport {

namespace write_faults_detail {
inline size_t g_budget = 0;   // bytes that still reach the file
inline int g_notifyFd = -1;   // kill mode: where the child says it is mid-write

inline long WriteWithinBudget(int fd, const void* data, size_t size) {
  if (g_budget == 0) {
    errno = ENOSPC;
    return -1;
  }
  const size_t n = size < g_budget ? size : g_budget;
  const long written = static_cast<long>(::write(fd, data, n));
  if (written > 0) g_budget -= static_cast<size_t>(written);
  return written;
}

inline long WriteThenStop(int fd, const void* data, size_t size) {
  const size_t n = size < g_budget ? size : g_budget;
  if (n > 0) {
    const long written = static_cast<long>(::write(fd, data, n));
    if (written > 0) g_budget -= static_cast<size_t>(written);
    return written;
  }
  // The budget is spent: tell the parent, then wait to be killed.
  const char ready = 1;
  if (::write(g_notifyFd, &ready, 1) != 1) ::_exit(3);
  for (;;) ::pause();
}
}  // namespace write_faults_detail

// Every write after the first `bytes` bytes fails with ENOSPC, as on a full disk, until the
// object dies.
class DiskFullAfter {
 public:
  explicit DiskFullAfter(size_t bytes) {
    write_faults_detail::g_budget = bytes;
    os::SetFileWriteFunctionForTesting(&write_faults_detail::WriteWithinBudget);
  }
  ~DiskFullAfter() { os::SetFileWriteFunctionForTesting(nullptr); }
  DiskFullAfter(const DiskFullAfter&) = delete;
  DiskFullAfter& operator=(const DiskFullAfter&) = delete;
};

// Runs `write` in a child process that is killed (SIGKILL) once it has written `bytes` bytes
// and asks to write more. True when the child was killed in the middle of writing; false when
// it finished or died otherwise.
inline bool KillWhileWriting(size_t bytes, const std::function<void()>& write) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(fds[0]);
    write_faults_detail::g_budget = bytes;
    write_faults_detail::g_notifyFd = fds[1];
    os::SetFileWriteFunctionForTesting(&write_faults_detail::WriteThenStop);
    write();
    ::_exit(0);  // finished without being stopped
  }
  ::close(fds[1]);
  char ready = 0;
  ssize_t got;
  do {
    got = ::read(fds[0], &ready, 1);
  } while (got < 0 && errno == EINTR);
  ::close(fds[0]);
  const bool midWrite = got == 1;
  if (midWrite) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return midWrite && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace testsupport
