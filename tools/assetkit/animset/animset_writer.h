#pragma once
// Writers of what the managed side hands the animation manager as word buffers: animation sets
// (PAS), the dependency tables of KinetReloadConfig and KinetReloadPapDepends, and the package
// table of KinetReloadPapTable (layouts in the manager's reader header, export/src/asset_tables.h;
// this writer computes them on its own). All words little-endian.
#include <optional>
#include <string>
#include <vector>

#include "common/base/types.h"

namespace assetkit::animset {

// FNV-1, 32 bits, as the keys use it.
u32 Fnv1(const std::string& text);
// Key of a definition's anim set: FNV-1 of "<name>,<animSet>".
u32 DependsKey(const std::string& name, u32 animSet);
// Key of a package query: FNV-1 of "<name>,<a>,<b>,<c>".
u32 PapQueryKey(const std::string& name, i32 a, i32 b, i32 c);

struct AnimDesc {
  u32 animationId = 0;
  std::vector<u8> bytes;  // padded with zeros to whole words
};

struct SetDesc {
  u32 id = 0;
  u32 word1 = 0;
  u32 word2 = 0;
  std::vector<AnimDesc> anims;
  std::optional<u32> statedCount;  // written in place of anims.size()
};
std::vector<u8> Pas(const SetDesc& set);
// Offset of each animation's words in the written set.
std::vector<u32> PasWordOffsets(const SetDesc& set);

// An animation block as the manager reads it: the format type byte at 24, the located flag at 25
// (clear), `fill` in the other bytes after the first 32, `size` bytes in all (at least 32).
std::vector<u8> AnimBlock(u8 formatType, u32 size, u8 fill = 0xA5);

struct DependencyRecord {
  u32 assetId = 0;
  u32 word1 = 0;
  u32 word2 = 0;
};
struct DependencyEntry {
  u32 key = 0;
  std::vector<DependencyRecord> records;
};
std::vector<u8> DependencyTable(const std::vector<DependencyEntry>& entries);

struct PapPackage {
  u32 packageId = 0;
  std::vector<u32> nodeIds;
};
struct PapTableEntry {
  std::string name;
  u32 animSet = 0;
  std::vector<PapPackage> packages;
};
std::vector<u8> PapTable(const std::vector<PapTableEntry>& entries);

}  // namespace assetkit::animset
