/*
 * Turns printf-style arguments and integers into library strings. Both FormatString overloads pass
 * their arguments to FormatInto, which formats into a stack buffer and copies the result; the
 * Decimal functions share one template that writes digits backwards from the end of a small
 * buffer.
 */
#include "core/text/format.h"

#include <cstdarg>
#include <cstdio>
#include <type_traits>

namespace corvane {

namespace {
void FormatInto(LibString& out, const char* format, va_list args) {
  char buffer[kFormatBufferSize];
  // A null format gives length 0, so the unset buffer is never read and the result is empty.
  int n = format ? std::vsnprintf(buffer, sizeof buffer, format, args) : 0;
  if (n < 0) n = 0;
  // vsnprintf returns the length the full text needs, so a text of 12000 characters is cut to
  // 10239 here.
  if (static_cast<size_t>(n) >= sizeof buffer) n = static_cast<int>(sizeof buffer - 1);
  out.assign(buffer, static_cast<size_t>(n));
}

template <typename T>
LibString Decimal(T value) {
  // The longest 64-bit value has 20 digits; a sign makes 21.
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* p = end;
  bool negative = false;
  u64 magnitude;
  if constexpr (std::is_signed_v<T>) {
    negative = value < 0;
    // The unsigned magnitude, so that the most negative value has one too.
    magnitude = negative ? u64(0) - static_cast<u64>(static_cast<i64>(value)) : static_cast<u64>(value);
  } else {
    magnitude = static_cast<u64>(value);
  }
  // The body runs once even for 0, which gives "0".
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (negative) *--p = '-';
  return LibString(p, static_cast<size_t>(end - p), LibStringAllocator());
}
}  // namespace

void FormatString(LibString& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatInto(out, format, args);
  va_end(args);
}

LibString FormatString(const char* format, ...) {
  LibString out(LibStringAllocator());
  va_list args;
  va_start(args, format);
  FormatInto(out, format, args);
  va_end(args);
  return out;
}

LibString DecimalU16(u16 value) { return Decimal(value); }
LibString DecimalU32(u32 value) { return Decimal(value); }
LibString DecimalI32(i32 value) { return Decimal(value); }
LibString DecimalU64(u64 value) { return Decimal(value); }

}  // namespace corvane
