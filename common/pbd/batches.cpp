#include "common/pbd/batches.h"

#include <cstring>

namespace pbd {

u32 ColourBatches(const u32* ends, u32 perConstraint, u32 count, u32 particleCount, u64* used, u8* colours,
                  u32* order, u32* eights) {
  constexpr u32 kColours = kBatchOverflowColour + 1;
  std::memset(used, 0, sizeof(u64) * particleCount);
  u32 perColour[kColours] = {};
  for (u32 c = 0; c < count; ++c) {
    const u32* e = ends + static_cast<size_t>(c) * perConstraint;
    u64 taken = 0;
    bool repeated = false;
    for (u32 i = 0; i < perConstraint; ++i) {
      taken |= used[e[i]];
      for (u32 j = 0; j < i; ++j) repeated |= e[i] == e[j];
    }
    u32 colour = kBatchOverflowColour;
    if (!repeated && ~taken != 0) {
      colour = static_cast<u32>(__builtin_ctzll(~taken));
      for (u32 i = 0; i < perConstraint; ++i) used[e[i]] |= u64{1} << colour;
    }
    colours[c] = static_cast<u8>(colour);
    ++perColour[colour];
  }
  // Whole groups of eight of each colour first, colour by colour; then each colour's last
  // group of four; then every other constraint in its stored order.
  u32 frontEight[kColours], frontFour[kColours], eight[kColours], four[kColours];
  u32 eightTotal = 0;
  for (u32 k = 0; k < kColours; ++k) {
    eight[k] = k == kBatchOverflowColour ? 0 : perColour[k] / 8 * 8;
    four[k] = k == kBatchOverflowColour ? 0 : (perColour[k] - eight[k]) / 4 * 4;
    frontEight[k] = eightTotal;
    eightTotal += eight[k];
  }
  u32 batchedTotal = eightTotal;
  for (u32 k = 0; k < kColours; ++k) {
    frontFour[k] = batchedTotal;
    batchedTotal += four[k];
  }
  u32 seen[kColours] = {};
  u32 tail = batchedTotal;
  for (u32 c = 0; c < count; ++c) {
    const u32 k = colours[c];
    const u32 s = seen[k]++;
    order[s < eight[k] ? frontEight[k] + s : s < eight[k] + four[k] ? frontFour[k] + s - eight[k] : tail++] = c;
  }
  if (eights) *eights = eightTotal;
  return batchedTotal;
}

}  // namespace pbd
