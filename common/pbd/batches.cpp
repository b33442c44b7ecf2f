/*
 * Colours the constraints greedily, then writes a solve order with full groups of sixteen, eight
 * and four of one colour in front. One bit per colour in used records which colours already touch
 * a particle; the counts per colour then fix where the groups start, and a last pass in stored
 * order fills order.
 */
#include "common/pbd/batches.h"

#include <cstring>

namespace pbd {

u32 ColourBatches(const u32* ends, u32 perConstraint, u32 count, u32 particleCount, u64* used, u8* colours,
                  u32* order, u32* widths) {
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
      // The lowest clear bit is the first free colour: taken 0b1011 gives 2. Overflow constraints
      // mark nothing, as they are never grouped.
      colour = static_cast<u32>(__builtin_ctzll(~taken));
      for (u32 i = 0; i < perConstraint; ++i) used[e[i]] |= u64{1} << colour;
    }
    colours[c] = static_cast<u8>(colour);
    ++perColour[colour];
  }
  // Whole groups of sixteen of each colour first, colour by colour; then each colour's last
  // group of eight; then each colour's last group of four; then every other constraint in its
  // stored order.
  constexpr u32 kWidths[3] = {16, 8, 4};
  u32 front[3][kColours], taken[3][kColours];
  u32 widthEnds[3];
  u32 at = 0;
  // With 30 constraints of one colour, 16 go to the first width, 8 to the second, 4 to the third
  // and 2 to the tail.
  for (u32 w = 0; w < 3; ++w) {
    for (u32 k = 0; k < kColours; ++k) {
      const u32 before = w ? taken[w - 1][k] : 0;
      const u32 left = k == kBatchOverflowColour ? 0 : perColour[k] - before;
      taken[w][k] = before + left / kWidths[w] * kWidths[w];
      front[w][k] = at;
      at += taken[w][k] - before;
    }
    widthEnds[w] = at;
  }
  const u32 batchedTotal = at;
  u32 seen[kColours] = {};
  u32 tail = batchedTotal;
  for (u32 c = 0; c < count; ++c) {
    const u32 k = colours[c];
    const u32 s = seen[k]++;
    if (s < taken[0][k]) order[front[0][k] + s] = c;
    else if (s < taken[1][k]) order[front[1][k] + s - taken[0][k]] = c;
    else if (s < taken[2][k]) order[front[2][k] + s - taken[1][k]] = c;
    else order[tail++] = c;
  }
  if (widths) widths[0] = widthEnds[0], widths[1] = widthEnds[1];
  return batchedTotal;
}

}  // namespace pbd
