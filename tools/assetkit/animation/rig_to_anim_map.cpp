/*
 * Serialises a list of channel pairs into one zero-filled buffer whose size is a multiple of 16.
 * The positions of all parts are worked out first, then each part is written in place at its
 * offset. The pairs are walked once each for the entries, the inverse table and the rig-channel
 * bits.
 */
#include "tools/assetkit/animation/rig_to_anim_map.h"

#include <cstring>

namespace assetkit::animation {

namespace {
template <typename T>
void put(std::vector<u8>& b, size_t at, T v) {
  if (b.size() < at + sizeof(T)) b.resize(at + sizeof(T));
  std::memcpy(b.data() + at, &v, sizeof(T));
}
size_t align(size_t v, size_t a) { return (v + a - 1) / a * a; }
}  // namespace

std::vector<u8> RigToAnimMap(const RigToAnimMapDesc& d) {
  u32 numAnim = d.numAnimChannels;
  // Pairs with animation channels 0 and 5 give 6 here, so the table also gets slots for channels 1
  // to 4.
  if (!numAnim)
    for (const ChannelPair& p : d.pairs) numAnim = p.animChannel + 1u > numAnim ? p.animChannel + 1u : numAnim;
  const size_t entries = 0x20;
  const size_t table = align(entries + 4 * d.pairs.size(), 4);
  const size_t bits = align(table + 2 + 2 * size_t(numAnim), 4);
  const u32 words = (d.numRigChannels + 31) / 32;
  std::vector<u8> b(align(bits + 8 + 4 * size_t(words), 16), 0);
  put<u32>(b, 0, u32(d.pairs.size()));
  put<u32>(b, 4, d.numRigChannels);
  put<u64>(b, 8, d.pairs.empty() ? 0 : entries);
  put<u64>(b, 16, table);
  put<u64>(b, 24, bits);
  for (size_t i = 0; i < d.pairs.size(); ++i) {
    put<u16>(b, entries + 4 * i, d.pairs[i].rigChannel);
    put<u16>(b, entries + 4 * i + 2, d.pairs[i].animChannel);
  }
  put<u16>(b, table, u16(numAnim));
  // The fill comes first so that the pairs then overwrite their own slots; of two pairs with one
  // animation channel, the later wins.
  for (u32 a = 0; a < numAnim; ++a) put<u16>(b, table + 2 + 2 * a, d.unmappedRigChannel);
  for (const ChannelPair& p : d.pairs)
    if (p.animChannel < numAnim) put<u16>(b, table + 2 + 2 * size_t(p.animChannel), p.rigChannel);
  put<u32>(b, bits, d.numRigChannels);
  put<u32>(b, bits + 4, words);
  for (const ChannelPair& p : d.pairs) {
    if (p.rigChannel >= d.numRigChannels) continue;
    const size_t w = bits + 8 + 4 * size_t(p.rigChannel / 32);
    u32 word;
    std::memcpy(&word, b.data() + w, 4);
    // Rig channel 33 becomes 0x40000000 in word 1.
    word |= 0x80000000u >> (p.rigChannel % 32);
    put<u32>(b, w, word);
  }
  return b;
}

RigToAnimMapDesc IdentityMapDesc(u32 n) {
  RigToAnimMapDesc d;
  d.numRigChannels = n;
  // Starting at 1 keeps i - 1 from wrapping; n of 0 or 1 gives no pairs.
  for (u32 i = 1; i < n; ++i) d.pairs.push_back({u16(i), u16(i - 1)});
  return d;
}

}  // namespace assetkit::animation
