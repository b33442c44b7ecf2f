/*
 * Builds, measures and frees length-prefixed UTF-16 texts, and converts between them and UTF-8.
 * The allocation functions report failure by returning null, while the conversions and the owning
 * class throw HResultError. A block starts at its prefix but callers hold the address of the first
 * character, so freeing and measuring step back through PrefixOf. Narrow input is decoded to code
 * points and then written as UTF-16; the way back joins surrogate pairs before encoding.
 */
#include "platform/com/bstr.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/com/allocation.h"

namespace {

// The length prefix: u32 byte length, four bytes before the first character.
constexpr size_t kPrefix = sizeof(u32);

u32* PrefixOf(BSTR text) { return reinterpret_cast<u32*>(reinterpret_cast<u8*>(text) - kPrefix); }

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, u32 length) {
  if (length > com::kMaxBstrCharacters) return nullptr;
  const size_t bytes = size_t(length) * sizeof(OLECHAR);
  // The block holds prefix, characters and terminator: 3 characters take 4 + 6 + 2 = 12 bytes. The
  // prefix stores 6, without the terminator, so embedded zero characters count towards the length.
  auto* block = static_cast<u8*>(com::Allocate(kPrefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const u32 byteLength = static_cast<u32>(bytes);
  std::memcpy(block, &byteLength, kPrefix);
  auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefix);
  if (text) {
    std::memcpy(chars, text, bytes);
  } else {
    std::memset(chars, 0, bytes);
  }
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  size_t n = 0;
  while (text[n] != 0) ++n;
  if (n > com::kMaxBstrCharacters) return nullptr;
  return SysAllocStringLen(text, static_cast<u32>(n));
}

void SysFreeString(BSTR text) {
  // The allocation began at the prefix, so that address and not the text pointer must go to Free.
  if (text) com::Free(PrefixOf(text));
}

u32 SysStringByteLen(BSTR text) {
  if (!text) return 0;
  u32 bytes = 0;
  std::memcpy(&bytes, PrefixOf(text), kPrefix);
  return bytes;
}

u32 SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

namespace com {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Uses up one step of an injected failure run for each conversion, because the std strings built
// afterwards do not allocate through com::Allocate. Arguments are checked first, so a rejected
// call consumes no step.
void CheckConversion(const void* text, size_t length, size_t limit) {
  if (!text && length > 0) throw HResultError(E_INVALIDARG);
  if (length > limit) throw HResultError(E_INVALIDARG);
  if (AllocationShouldFail()) throw HResultError(E_OUTOFMEMORY);
}

// Decodes one UTF-8 sequence at s[i]; advances i. Invalid bytes give U+FFFD one at a time.
char32_t DecodeUtf8(const unsigned char* s, size_t n, size_t& i) {
  const unsigned char b = s[i];
  if (b < 0x80) {
    ++i;
    return b;
  }
  size_t extra = 0;
  char32_t cp = 0;
  // The smallest code point that needs this many bytes. It exposes overlong forms: C0 80 decodes
  // to 0, below 0x80, so each of the two bytes ends up as its own U+FFFD.
  char32_t min = 0;
  if ((b & 0xE0) == 0xC0) {
    extra = 1, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, cp = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // i + extra is the index of the sequence's last byte, so it must stay below n before the loop
  // reads ahead.
  if (i + extra >= n) {  // the sequence is cut off by the end of the text
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k <= extra; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: E2
      // 41 gives U+FFFD and then 'A'.
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += extra + 1;
  return cp;
}

// Splits the code point into groups of six bits from the low end, with the rest in the lead byte.
// U+20AC becomes E2 82 AC. Callers pass no lone surrogates; they replace them first.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::u16string AnsiToWide(const char* text, size_t length) {
  CheckConversion(text, length, kMaxBstrCharacters);
  try {
    std::u16string out;
    // Enough for any input: no sequence yields more UTF-16 units than it has bytes, the closest
    // being four bytes to two units and a single byte to one.
    out.reserve(length);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
      const char32_t cp = DecodeUtf8(s, length, i);
      if (cp >= 0x10000) {
        // Code points past 0xFFFF need a surrogate pair. For U+1F600 the offset is 0xF600; its
        // upper bits 0x3D give D83D and its low ten bits 0x200 give DE00.
        out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        out.push_back(static_cast<char16_t>(cp));
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    throw HResultError(E_OUTOFMEMORY);
  }
}

std::u16string AnsiToWide(std::string_view text) { return AnsiToWide(text.data(), text.size()); }

std::string WideToAnsi(const OLECHAR* text, size_t length) {
  CheckConversion(text, length, kMaxBstrCharacters);
  try {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
      const char16_t c = text[i];
      // A high surrogate counts only with a low one right after it. The length test comes before
      // text[i + 1] is read, so a high surrogate at the end falls through to the replacement
      // branch.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        AppendUtf8(out, kReplacement);
      } else {
        AppendUtf8(out, c);
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    throw HResultError(E_OUTOFMEMORY);
  }
}

std::string WideToAnsi(std::u16string_view text) { return WideToAnsi(text.data(), text.size()); }

std::string BstrToAnsi(BSTR text) {
  if (!text) return std::string();
  return WideToAnsi(text, SysStringLen(text));
}

// The temporary wide string lives until the delegated constructor returns, so the view stays valid
// while it is copied.
Bstr::Bstr(std::string_view ansi) : Bstr(std::u16string_view(AnsiToWide(ansi))) {}

Bstr::Bstr(std::u16string_view wide) {
  // SysAllocStringLen returns null for a text too long as well as for lack of memory; testing the
  // length here keeps the two errors apart and the cast below lossless.
  if (wide.size() > kMaxBstrCharacters) throw HResultError(E_INVALIDARG);
  text_ = SysAllocStringLen(wide.data(), static_cast<u32>(wide.size()));
  if (!text_) throw HResultError(E_OUTOFMEMORY);
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  if (this != &other) Attach(other.Detach());
  return *this;
}

// The slot is emptied before its address is handed out, so a callee that writes nothing leaves a
// null text and not a freed pointer.
BSTR* Bstr::Out() {
  SysFreeString(std::exchange(text_, nullptr));
  return &text_;
}

void Bstr::Attach(BSTR text) {
  // Attaching the pointer already held must not free it, or text_ would be left dangling.
  if (text_ != text) SysFreeString(text_);
  text_ = text;
}

BSTR Bstr::Detach() { return std::exchange(text_, nullptr); }

}  // namespace com
