#include "tools/assetkit/bundle/bundle_writer.h"

#include <cstring>

namespace assetkit::bundle {

namespace {

// The padding a reader computes; alignments it refuses pad nothing.
u64 Padding(u64 address, u32 alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return 0;
  const u64 m = address % alignment;
  return m ? alignment - m : 0;
}

template <typename T>
void Put(std::vector<u8>& out, T v) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &v, sizeof(T));
}

std::vector<u8> Write(const BundleDesc& desc, std::vector<u64>* offsets) {
  std::vector<u8> out;
  for (size_t i = 0; i < desc.entries.size(); ++i) {
    const EntryDesc& e = desc.entries[i];
    Put<u32>(out, e.headerSize);
    Put<u32>(out, e.version);
    Put<u32>(out, e.type);
    Put<u32>(out, e.id);
    out.insert(out.end(), e.guid.begin(), e.guid.end());
    Put<u64>(out, e.statedSize ? *e.statedSize : e.data.size());
    Put<u32>(out, e.alignment);
    Put<u32>(out, 0);
    out.resize(out.size() + Padding(desc.base + out.size(), e.alignment), 0);
    if (offsets) offsets->push_back(out.size());
    out.insert(out.end(), e.data.begin(), e.data.end());
    if (i + 1 < desc.entries.size()) out.resize(out.size() + Padding(desc.base + out.size(), 4), 0);
  }
  out.resize(out.size() + desc.trailingBytes, 0);
  out.resize(desc.cutBytes < out.size() ? out.size() - desc.cutBytes : 0);
  return out;
}

}  // namespace

std::vector<u8> Bundle(const BundleDesc& desc) { return Write(desc, nullptr); }

std::vector<u64> DataOffsets(const BundleDesc& desc) {
  std::vector<u64> offsets;
  Write(desc, &offsets);
  return offsets;
}

}  // namespace assetkit::bundle
