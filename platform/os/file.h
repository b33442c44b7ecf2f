#pragma once
// File facts the libraries ask the file system for.
#include <string>

#include "common/base/types.h"

namespace os {

// Size in bytes of the file at path; -1 when it cannot be read (missing, not a file).
i64 FileSize(const std::string& path);

// Removes the file; false when it could not.
bool RemoveFile(const std::string& path);

}  // namespace os
