#include "tools/assetkit/character/bone_name_writer.h"

#include "common/base/byte_io.h"

namespace assetkit::character {

std::vector<u8> BoneNameBlob(const std::vector<std::string>& names) {
  base::ByteBuilder b;
  b.Write(static_cast<u32>(names.size()));
  for (const std::string& n : names) {
    b.Write(static_cast<u32>(n.size()));
    b.WriteRaw(n.data(), n.size());
  }
  return b.Take();
}

std::string BoneMapText(const std::vector<std::pair<std::string, u32>>& entries, const std::string& lineEnd) {
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) text += lineEnd;
    text += entries[i].first + "," + std::to_string(entries[i].second);
  }
  return text;
}

}  // namespace assetkit::character
