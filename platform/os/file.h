#pragma once
// File facts the libraries ask the file system for.
#include <cstddef>
#include <string>

#include "common/base/types.h"

namespace os {

// Size in bytes of the file at path; -1 when it cannot be read (missing, not a file).
i64 FileSize(const std::string& path);

// Appends length bytes to the file at path (created when missing) in one write, then closes it.
// False when the file could not be opened or written.
bool AppendToFile(const std::string& path, const void* data, size_t length);

// A file kept open for appending across calls, so a line costs one write instead of an open,
// a write and a close. Each Append is one write at the end of the file, which another process
// sees at once and which a killed process does not lose. Before each write the open file is
// checked: once it was removed, the file at path is opened (created) again, as a fresh open per
// call would. Not thread-safe: the caller serialises the calls.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Appends length bytes to the file at path (created when missing). False when the file could
  // not be opened or written; the next call tries again.
  bool Append(const std::string& path, const void* data, size_t length);
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};

// How ReadRegularFile ended.
enum class ReadFileResult { Read, Missing, NotRegular, TooLarge, Failed };

// Reads the whole file at path into out (emptied first), when it is a regular file of at most
// maxBytes. The file is opened without blocking and checked on the open descriptor, so a FIFO,
// a device such as /dev/zero or a directory, also behind a symbolic link, is refused before
// anything is read; a file that grows past maxBytes while it is read is refused too. Anything
// but Read leaves out empty.
ReadFileResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out);

// Removes the file; false when it could not.
bool RemoveFile(const std::string& path);

}  // namespace os
