#pragma once
// Writes the bone-name list blob (u32 count, then per name a u32 length and its bytes, no
// terminator) and the bone-map text ("name,number" lines).
#include <string>
#include <utility>
#include <vector>

#include "common/base/types.h"

namespace assetkit::character {

std::vector<u8> BoneNameBlob(const std::vector<std::string>& names);

// One line per entry, joined by lineEnd ("\n" or "\r\n").
std::string BoneMapText(const std::vector<std::pair<std::string, u32>>& entries, const std::string& lineEnd = "\n");

}  // namespace assetkit::character
