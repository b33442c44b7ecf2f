/*
 * Collects bytes in a buffer, sends them to a temporary file and renames that over the target.
 * Open, Write and Commit are called in that order, and the first error sticks until the next Open.
 * Abandon is the shared cleanup, run by the destructor, by a failed Commit and at the start of
 * Open; after a successful Commit it finds nothing to remove.
 */
#include "platform/os/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace os {

namespace {

std::atomic<FileWriteFunction> g_write{nullptr};

long WriteSome(int fd, const void* data, size_t size) {
  // The acquire load pairs with the release store in the setter, so a hook is seen together with
  // what was written before it was set.
  if (FileWriteFunction hook = g_write.load(std::memory_order_acquire)) return hook(fd, data, size);
  return static_cast<long>(::write(fd, data, size));
}

// "a.txt" gives ".", "/a.txt" gives "/" and "/d/a.txt" gives "/d".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes the rename itself durable; a directory that cannot be flushed is not an error of the
// file, whose bytes are already on disk.
void FlushDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void SetFileWriteFunctionForTesting(FileWriteFunction write) { g_write.store(write, std::memory_order_release); }

ReplacingFile::~ReplacingFile() { Abandon(); }

bool ReplacingFile::Fail(int error) {
  // Only the first error is recorded, so the EBADF of a later Write cannot hide, say, an earlier
  // ENOSPC.
  if (!failed_) {
    failed_ = true;
    error_ = error;
  }
  return false;
}

bool ReplacingFile::Open(const char* target) {
  Abandon();
  failed_ = false;
  error_ = 0;
  used_ = 0;
  if (!target || !*target) return Fail(EINVAL);
  target_ = target;
  struct stat info;
  if (::lstat(target, &info) == 0 && S_ISLNK(info.st_mode)) {
    char resolved[PATH_MAX];
    if (!::realpath(target, resolved)) {
      if (errno != ENOENT) return Fail(errno);
      // A dangling link: the file it names is created in the link's place.
    } else {
      // Renaming over the unresolved path would replace the link itself. The resolved path also
      // puts the temporary beside the real file, on the file system where the rename has to
      // happen.
      target_ = resolved;
    }
  }
  if (::stat(target_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return Fail(S_ISDIR(info.st_mode) ? EISDIR : EEXIST);
  temporary_ = TemporaryName(target_);
  // O_NOFOLLOW: a link planted at the temporary name is not written through.
  fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd_ < 0) {
    const int error = errno;
    // With the name emptied, Abandon will not unlink a file that this object failed to open.
    temporary_.clear();
    return Fail(error);
  }
  if (!buffer_) buffer_.reset(new char[kBufferSize]);
  return true;
}

bool ReplacingFile::FlushBuffer() {
  const char* p = buffer_.get();
  size_t left = used_;
  used_ = 0;
  while (left > 0) {
    const long n = WriteSome(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    // No progress and no error is treated as a full disk; retrying could loop forever.
    if (n == 0) return Fail(ENOSPC);
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool ReplacingFile::Write(const void* data, size_t size) {
  if (failed_ || fd_ < 0) return Fail(EBADF);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // With 65000 bytes buffered, a write of 1000 copies 536, flushes the full buffer and starts it
    // again with the other 464.
    const size_t n = std::min(size, kBufferSize - used_);
    std::memcpy(buffer_.get() + used_, p, n);
    used_ += n;
    p += n;
    size -= n;
    if (used_ == kBufferSize && !FlushBuffer()) return false;
  }
  return true;
}

bool ReplacingFile::Commit() {
  if (failed_ || fd_ < 0) {
    Fail(EBADF);
    Abandon();
    return false;
  }
  bool ok = FlushBuffer();
  // The data must be on disk before the rename; otherwise a crash could leave the target's name on
  // an incomplete file.
  if (ok && ::fsync(fd_) != 0) ok = Fail(errno);
  // The close runs even after an earlier failure, and its own error counts only if it is the
  // first.
  if (::close(fd_) != 0 && ok) ok = Fail(errno);
  fd_ = -1;
  if (ok && ::rename(temporary_.c_str(), target_.c_str()) != 0) ok = Fail(errno);
  if (!ok) {
    Abandon();
    return false;
  }
  temporary_.clear();
  FlushDirectory(DirectoryOf(target_));
  return true;
}

void ReplacingFile::Abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
  used_ = 0;
}

}  // namespace os
