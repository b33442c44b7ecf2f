/*
 * Finds a channel in a table sorted by 16-bit key, and checks a rig-to-animation map before use.
 * The map holds the same relation as a list of rig and animation pairs and as a table indexed by
 * animation channel, so validate bounds each part and then compares the two.
 */
#include "kinet/krRigToAnimMap.h"

#include <cstring>

#include "kinet/krBlobCheck.h"

namespace KR {

namespace {
// Entries are 4 bytes apart with the key in the first two; memcpy lets the table have any
// alignment.
u16 keyAt(const u8* table, u32 i) {
  u16 k;
  std::memcpy(&k, table + 4 * size_t(i), 2);
  return k;
}
}  // namespace

bool findChannelInSortedMap(const void* table, u32 count, u16 key, u32& index) {
  if (count == 0) return false;
  const u8* t = static_cast<const u8*>(table);
  // With distinct ascending keys, entry i holds a key of at least i, so the match is at index key
  // or below it. For keys 0, 2, 5 and key 2, the search starts at index 2, sees 5, steps down and
  // finds index 1. The upward walk finds something only when keys repeat. On failure index is left
  // unwritten.
  u32 i = key < count ? key : count - 1;
  const u16 at = keyAt(t, i);
  if (at > key) {
    while (i > 0) {
      const u16 k = keyAt(t, --i);
      if (k == key) return index = i, true;
      if (k < key) return false;
    }
    return false;
  }
  if (at < key) {
    while (i + 1 < count) {
      const u16 k = keyAt(t, ++i);
      if (k == key) return index = i, true;
      if (k > key) return false;
    }
    return false;
  }
  index = i;
  return true;
}

bool RigToAnimMap::validate(const void* map, u64 size) {
  BlobCheck check(map, size, "rig-to-animation map");
  if (!map || size < kHeaderSize) return check.fail("%llu bytes are too few", (unsigned long long)size);
  if (!check.aligned(0, 4, "map")) return false;
  const u32 numEntries = check.read<u32>(0);
  const u32 numRig = check.read<u32>(4);
  const u64 entries = check.read<u64>(8);
  const u64 table = check.read<u64>(16);
  const u64 bits = check.read<u64>(24);
  if (numRig == 0 || numRig > 0x10000) return check.fail("rig-channel count %u", numRig);
  if (!check.array(entries, numEntries, 4, 4, "map entries") || !check.range(entries, 4 * u64(numEntries), "map entries"))
    return false;
  if (!check.required(table, "animation-to-rig table") || !check.range(table, 2, "animation-to-rig table") ||
      !check.aligned(table, 2, "animation-to-rig table"))
    return false;
  // The count heads the table, so its two bytes are checked before the length they give.
  const u16 numAnim = check.read<u16>(table);
  if (!check.range(table + 2, 2 * u64(numAnim), "animation-to-rig table")) return false;
  for (u32 a = 0; a < numAnim; ++a) {
    const u16 r = check.read<u16>(table + 2 + 2 * u64(a));
    if (r >= numRig) return check.fail("animation channel %u maps to rig channel %u of %u", a, r, numRig);
  }
  for (u32 e = 0; e < numEntries; ++e) {
    const u16 r = check.read<u16>(entries + 4 * u64(e));
    const u16 a = check.read<u16>(entries + 4 * u64(e) + 2);
    if (r >= numRig) return check.fail("map entry %u names rig channel %u of %u", e, r, numRig);
    if (a >= numAnim) return check.fail("map entry %u names animation channel %u of %u", e, a, numAnim);
    // Both columns must rise strictly, so no channel appears twice in either.
    if (e > 0 && (a <= check.read<u16>(entries + 4 * u64(e - 1) + 2) || r <= check.read<u16>(entries + 4 * u64(e - 1))))
      return check.fail("map entry %u is out of order", e);
    // Checked in one direction only: an animation channel may be in the table without having a map
    // entry.
    if (check.read<u16>(table + 2 + 2 * u64(a)) != r)
      return check.fail("map entry %u disagrees with the animation-to-rig table", e);
  }
  if (!check.required(bits, "rig-channel bits") || !check.range(bits, 8, "rig-channel bits") ||
      !check.aligned(bits, 4, "rig-channel bits"))
    return false;
  // One bit per rig channel in 32-bit words, rounded up: 33 channels need (33 + 31) / 32 = 2
  // words.
  if (check.read<u32>(bits) != numRig || check.read<u32>(bits + 4) != (numRig + 31) / 32)
    return check.fail("rig-channel bits do not hold %u channels", numRig);
  return check.range(bits + 8, 4 * u64((numRig + 31) / 32), "rig-channel bits");
}

// Nothing is patched here: the map is only read, and its parts are found by offset.
bool RigToAnimMap::locateAsset(void* asset, u64 size) { return validate(asset, size); }

}  // namespace KR
