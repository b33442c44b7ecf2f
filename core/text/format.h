#pragma once
// printf-style formatting into a library string, and plain decimal text of numbers.
#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

// Size of the work buffer; longer output is cut at kFormatBufferSize - 1 characters.
inline constexpr size_t kFormatBufferSize = 10240;

void FormatString(LibString& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
LibString FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Plain decimal: no sign for unsigned values, no grouping, no padding.
LibString DecimalU16(u16 value);
LibString DecimalU32(u32 value);
LibString DecimalI32(i32 value);
LibString DecimalU64(u64 value);

}  // namespace corvane
