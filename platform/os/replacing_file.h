#pragma once
// A file that takes the place of its target only once every byte of it is on disk.
//
// The bytes go to "<target>.tmp" in the target's directory; Commit flushes that file to disk
// and renames it over the target. A failed write, a failed flush or a process killed on the
// way leaves the old target whole. There is one temporary name per target, so a temporary
// left behind by a killed process is overwritten by the next write to the same target (two
// writers of one target at the same time are not supported).
#include <cstddef>
#include <memory>
#include <string>

namespace os {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();  // an uncommitted file is abandoned
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Creates or empties the temporary. Fails for a null or empty target and for a target that
  // exists but is not a regular file (a device, a directory). A target that is a symbolic
  // link keeps its link: the file it names is the one replaced.
  bool Open(const char* target);
  // Buffered; false once any write has failed (later writes do nothing).
  bool Write(const void* data, size_t size);
  // Writes out the buffer, flushes the file to disk, closes it and renames it over the
  // target. On failure the temporary is removed and the target is untouched.
  bool Commit();
  // Closes and removes the temporary; the target is untouched.
  void Abandon();

  bool failed() const { return failed_; }
  // errno of the first failure (0 while none).
  int error() const { return error_; }

  static std::string TemporaryName(const std::string& target) { return target + ".tmp"; }

 private:
  bool Fail(int error);
  bool FlushBuffer();

  static constexpr size_t kBufferSize = 64 * 1024;
  int fd_ = -1;
  bool failed_ = false;
  int error_ = 0;
  std::string target_;
  std::string temporary_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};

// Test seam: the function that hands bytes to a file descriptor, write(2)'s contract (bytes
// written, or -1 with errno set). Null restores write(2). Internal to each library.
using FileWriteFunction = long (*)(int fd, const void* data, size_t size);
void SetFileWriteFunctionForTesting(FileWriteFunction write);

}  // namespace os
