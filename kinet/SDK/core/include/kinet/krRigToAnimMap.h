#pragma once
// RigToAnimMap: which rig channel each animation channel of a clip drives. An asset of type 7,
// bound to the source-animation attribute beside the animation. All offsets count from the
// map's start, so locating fixes nothing; the type-7 locator only checks the map against its
// size.
//
// Layout (little-endian; the map starts 4-byte aligned):
//   0x00 u32 entry count E
//   0x04 u32 rig-channel count R (at least 1: channel 0 is the trajectory channel)
//   0x08 u64 offset of the entries: E x {u16 rig channel, u16 animation channel}, 4-aligned,
//        animation channels strictly ascending and rig channels strictly ascending, below R
//   0x10 u64 offset of the animation-to-rig table: u16 animation-channel count A, then A u16 rig
//        channels (each below R), 2-aligned; every entry's animation channel is below A and the
//        table names the entry's rig channel for it
//   0x18 u64 offset of the rig-channel bits: {u32 bit count = R, u32 word count, words}, 4-aligned;
//        channel i is bit 31 - (i mod 32) of word i / 32
// The header is 0x20 bytes.
#include "kinet/krTransformBuffer.h"
#include "kinet/krTypes.h"

namespace KR {

class BlobCheck;

class RigToAnimMap {
 public:
  static constexpr u32 kHeaderSize = 0x20;

  struct Entry {
    u16 rigChannel;
    u16 animChannel;
  };

  // Asset locator of type 7: checks the map against `size`; writes nothing.
  static bool locateAsset(void* asset, u64 size);
  static bool validate(const void* map, u64 size);

  u32 getNumEntries() const { return m_numEntries; }
  u32 getNumRigChannels() const { return m_numRigChannels; }
  const Entry* getEntries() const { return reinterpret_cast<const Entry*>(base() + m_entriesOffset); }
  u16 getNumAnimChannels() const { return *reinterpret_cast<const u16*>(base() + m_animToRigOffset); }
  // Rig channel of each animation channel, getNumAnimChannels() entries.
  const u16* getAnimToRig() const { return reinterpret_cast<const u16*>(base() + m_animToRigOffset) + 1; }
  const BitArray* getRigChannelBits() const { return reinterpret_cast<const BitArray*>(base() + m_bitsOffset); }

 private:
  const u8* base() const { return reinterpret_cast<const u8*>(this); }
  u32 m_numEntries;
  u32 m_numRigChannels;
  u64 m_entriesOffset;
  u64 m_animToRigOffset;
  u64 m_bitsOffset;
};
static_assert(sizeof(RigToAnimMap) == RigToAnimMap::kHeaderSize);

// Search of a table of 4-byte entries whose first 16 bits are ascending keys: starts at entry
// min(key, count - 1); when that entry's key is greater it scans down, when smaller up, and stops
// at the key (true, its index) or at the first key passed or the table's end (false). A count of
// 0 finds nothing and reads nothing.
bool findChannelInSortedMap(const void* table, u32 count, u16 key, u32& index);

}  // namespace KR
