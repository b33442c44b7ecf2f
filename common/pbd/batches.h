#pragma once
// Conflict-free batches of constraints, built once when a constraint list is made: a greedy
// colouring in stored order gives every constraint the lowest colour that none of its
// particles has yet, so constraints of one colour share no particle. Each colour's
// constraints, in stored order, fill whole groups of sixteen at the front of the solve order
// (constraints that two interleaved eight-lane register steps, or four four-lane ones, solve
// with the same result); then each colour's last group of eight, then its last group of four,
// if it has them; every
// other constraint (what is left of each colour, any naming one particle twice or needing more
// than 64 colours) follows one by one in its stored order, so a list too small to form groups
// is solved as stored. The order depends only on the list, so every run solves in the same
// order.
#include "common/base/types.h"

namespace pbd {

inline constexpr u32 kBatchOverflowColour = 64;

// ends: perConstraint particle indices (each below particleCount) per constraint, count
// constraints. Writes order[0 .. count) (positions in the stored list, in solve order) and
// returns how many constraints at the front form whole conflict-free groups of four; of these,
// when widths is given, the first widths[0] form whole conflict-free groups of sixteen and
// the first widths[1] whole conflict-free groups of sixteen or eight.
// used holds particleCount words and colours count bytes of scratch.
u32 ColourBatches(const u32* ends, u32 perConstraint, u32 count, u32 particleCount, u64* used, u8* colours,
                  u32* order, u32* widths = nullptr);

}  // namespace pbd
