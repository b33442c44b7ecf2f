/*
 * Builds word buffers by appending to a growing byte vector, with each count or length placed
 * ahead of the items it describes. Put adds one word and PutPadded adds raw bytes filled up to a
 * word boundary, so the buffer is word-aligned between calls. PasWordOffsets repeats the size
 * arithmetic of Pas, and the two must change together.
 */
#include "tools/assetkit/animset/animset_writer.h"

#include <cstring>

namespace assetkit::animset {

namespace {

void Put(std::vector<u8>& out, u32 v) {
  const size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &v, 4);
}

// The fill is measured on the whole buffer, not on n, which works because the buffer is already
// aligned on entry.
void PutPadded(std::vector<u8>& out, const void* p, size_t n) {
  const u8* b = static_cast<const u8*>(p);
  out.insert(out.end(), b, b + n);
  while (out.size() % 4) out.push_back(0);
}

}  // namespace

u32 Fnv1(const std::string& text) {
  u32 h = 2166136261u;
  // The unsigned char keeps bytes above 127 from being sign-extended before the xor.
  for (unsigned char c : text) h = (h * 16777619u) ^ c;
  return h;
}

u32 DependsKey(const std::string& name, u32 animSet) { return Fnv1(name + "," + std::to_string(animSet)); }

u32 PapQueryKey(const std::string& name, i32 a, i32 b, i32 c) {
  return Fnv1(name + "," + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c));
}

std::vector<u8> Pas(const SetDesc& set) {
  std::vector<u8> out;
  Put(out, set.id);
  Put(out, set.word1);
  Put(out, set.word2);
  Put(out, set.statedCount ? *set.statedCount : u32(set.anims.size()));
  for (const AnimDesc& a : set.anims) {
    // Length in words, rounded up: 5 bytes give 2 words, matching the 8 bytes PutPadded adds.
    const u32 words = u32((a.bytes.size() + 3) / 4);
    Put(out, a.animationId);
    Put(out, 0);
    Put(out, 0);
    Put(out, words);
    PutPadded(out, a.bytes.data(), a.bytes.size());
  }
  return out;
}

std::vector<u32> PasWordOffsets(const SetDesc& set) {
  std::vector<u32> offsets;
  u32 at = 16;
  for (const AnimDesc& a : set.anims) {
    // The first words start at 32; after a 5-byte animation the next start at 56.
    offsets.push_back(at + 16);
    at += 16 + u32((a.bytes.size() + 3) / 4) * 4;
  }
  return offsets;
}

std::vector<u8> AnimBlock(u8 formatType, u32 size, u8 fill) {
  std::vector<u8> b(size < 32 ? 32 : size, 0);
  for (size_t i = 32; i < b.size(); ++i) b[i] = fill;
  b[24] = formatType;
  b[25] = 0;
  return b;
}

std::vector<u8> DependencyTable(const std::vector<DependencyEntry>& entries) {
  std::vector<u8> out;
  Put(out, u32(entries.size()));
  for (const DependencyEntry& e : entries) {
    Put(out, e.key);
    Put(out, u32(e.records.size()));
    for (const DependencyRecord& r : e.records) {
      Put(out, r.assetId);
      Put(out, r.word1);
      Put(out, r.word2);
    }
  }
  return out;
}

std::vector<u8> PapTable(const std::vector<PapTableEntry>& entries) {
  std::vector<u8> out;
  Put(out, u32(entries.size()));
  for (const PapTableEntry& e : entries) {
    // The length excludes the padding, so a reader must round it up to find animSet.
    Put(out, u32(e.name.size()));
    PutPadded(out, e.name.data(), e.name.size());
    Put(out, e.animSet);
    Put(out, u32(e.packages.size()));
    for (const PapPackage& p : e.packages) {
      Put(out, p.packageId);
      Put(out, u32(p.nodeIds.size()));
      for (u32 n : p.nodeIds) Put(out, n);
    }
  }
  return out;
}

}  // namespace assetkit::animset
