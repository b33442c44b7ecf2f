#pragma once
// Sized checks of stored animation blocks, one per format type byte, kept beside the registry's
// 64-byte format entries. A check looks at a block before it is located: alignment, every
// offset, count and list inside `size` bytes; it writes nothing. Whoever binds an animation runs
// the check of its format first; a format without a registered check binds nothing.
#include "kinet/krRegistry.h"

namespace KR {

using AnimSourceCheckFn = bool (*)(const void* block, u64 size);

// Replaces the check of a format type byte; false for a null check.
bool registerAnimationFormatCheck(u8 formatType, AnimSourceCheckFn check);
AnimSourceCheckFn findAnimationFormatCheck(u8 formatType);
// The format's check on the block; false when the format has none.
bool checkAnimationBlock(u8 formatType, const void* block, u64 size);

// Appends a format entry to the registry with its check, for formats registered after start-up.
// False when the registry does not exist, is full or already holds the type byte.
bool registerAnimationFormat(const AnimationFormatEntry& entry, AnimSourceCheckFn check);

}  // namespace KR
