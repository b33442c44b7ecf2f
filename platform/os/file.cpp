/*
 * Appends to files, reads whole ones and answers small questions about them through direct POSIX
 * calls. One-shot and kept-open appends share the same open flags and write loop. AppendFile adds
 * a cached descriptor together with the path it was opened for, and drops both after a failed
 * write so that the next call opens afresh.
 */
#include "platform/os/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace os {

i64 FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<i64>(st.st_size);
}

namespace {

int OpenForAppend(const std::string& path) {
  // O_APPEND places each write at the current end of the file, even when another process has
  // extended it since the open.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

bool WriteAll(int fd, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part: if 60 of 100 bytes went out, the next round sends the remaining
    // 40.
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool AppendToFile(const std::string& path, const void* data, size_t length) {
  int fd = OpenForAppend(path);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data, length);
  // close stands left of && so that it runs after a failed write too; swapping the operands would
  // leak the descriptor.
  return ::close(fd) == 0 && ok;
}

AppendFile::~AppendFile() { Close(); }

void AppendFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

bool AppendFile::Append(const std::string& path, const void* data, size_t length) {
  if (fd_ >= 0) {
    // A removed file has no link left: the file at path is then started again. (One fstat; a
    // lookup of path per line would cost more than the open it saves.)
    struct stat open {};
    if (path != path_ || ::fstat(fd_, &open) != 0 || open.st_nlink == 0) {
      Close();
    }
  }
  if (fd_ < 0) {
    fd_ = OpenForAppend(path);
    if (fd_ < 0) return false;
    path_ = path;
  }
  if (WriteAll(fd_, data, length)) return true;
  Close();
  return false;
}

ReadFileResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out) {
  out.clear();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  // ENOTDIR counts as missing because a parent in the path is not a directory, so nothing can
  // exist below it.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadFileResult::Missing : ReadFileResult::Failed;
  struct stat st {};
  ReadFileResult result = ReadFileResult::Read;
  if (::fstat(fd, &st) != 0) {
    result = ReadFileResult::Failed;
  } else if (!S_ISREG(st.st_mode)) {
    result = ReadFileResult::NotRegular;
  } else if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes) {
    result = ReadFileResult::TooLarge;
  } else {
    out.reserve(static_cast<size_t>(st.st_size));
    char piece[4096];
    for (;;) {
      const ssize_t n = ::read(fd, piece, sizeof piece);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = ReadFileResult::Failed;
        break;
      }
      if (n == 0) break;
      // The size from fstat is only a snapshot, so the limit is checked again per piece. With
      // maxBytes 5000 and 4096 bytes held, a piece of 904 still fits and one of 905 is refused.
      if (out.size() + static_cast<size_t>(n) > maxBytes) {
        result = ReadFileResult::TooLarge;
        break;
      }
      out.append(piece, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (result != ReadFileResult::Read) {
    out.clear();
    // clear alone keeps the capacity; this asks for the memory of a refused read to be released.
    out.shrink_to_fit();
  }
  return result;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace os
