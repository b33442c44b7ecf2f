#pragma once
// File facts the libraries ask the file system for.
#include <string>

#include "common/base/types.h"

namespace os {

// Size in bytes of the file at path; -1 when it cannot be read (missing, not a file).
i64 FileSize(const std::string& path);

// Appends length bytes to the file at path (created when missing) in one write, then closes it.
// False when the file could not be opened or written.
bool AppendToFile(const std::string& path, const void* data, size_t length);

// Removes the file; false when it could not.
bool RemoveFile(const std::string& path);

}  // namespace os
