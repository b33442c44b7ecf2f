#pragma once
// Writer of network bundles (KNB): a sequence of entries, each a 48-byte header (header size,
// format version, asset type, asset id, GUID, u64 data size, alignment, reserved) followed by the
// asset's bytes. The data of an entry starts at the first multiple of its alignment, counted
// from the address the bundle will be read at; that address modulo 16 is the bundle's stated
// base. The next header starts at the next multiple of 4. Corner switches write the entries a
// reader must refuse.
#include <array>
#include <optional>
#include <vector>

#include "common/base/types.h"

namespace assetkit::bundle {

inline constexpr u32 kHeaderBytes = 48;

// Asset types of the loader.
inline constexpr u32 kTypeRig = 1;
inline constexpr u32 kTypeDiscreteEventTrack = 3;
inline constexpr u32 kTypeCurveEventTrack = 4;
inline constexpr u32 kTypeDurationEventTrack = 5;
inline constexpr u32 kTypeRigToAnimMap = 7;
inline constexpr u32 kTypeNetworkDef = 10;
inline constexpr u32 kTypeSkippedA = 12;
inline constexpr u32 kTypeSkippedB = 13;
inline constexpr u32 kTypeIdStringTable = 14;
inline constexpr u32 kTypeFirstClient = 15;

struct EntryDesc {
  u32 type = 0;
  u32 id = 0;
  std::array<u8, 16> guid{};
  std::vector<u8> data;
  u32 alignment = 16;
  // Corner switches.
  u32 headerSize = 24;
  u32 version = 10;
  std::optional<u64> statedSize;  // written in place of data.size()
};

struct BundleDesc {
  std::vector<EntryDesc> entries;
  u32 base = 0;           // the read address modulo 16
  u32 trailingBytes = 0;  // zero bytes after the last entry
  u32 cutBytes = 0;       // bytes removed from the end
};

std::vector<u8> Bundle(const BundleDesc& desc);

// Offset of each entry's data in the written bundle, for tests that look into it.
std::vector<u64> DataOffsets(const BundleDesc& desc);

}  // namespace assetkit::bundle
