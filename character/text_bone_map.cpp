/*
 * Parses "name,number" lines into two maps, one for each direction of lookup, held by one
 * process-wide instance. Each accepted line is stored at once, so a parse that fails halfway
 * leaves its earlier entries in place, and repeated parses add to the same maps.
 */
#include "character/text_bone_map.h"

#include <cstring>
#include <string_view>

#include "core/log/log.h"

namespace corvane {

namespace {

enum class ParseResult { kOk, kInvalid, kOutOfRange };

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The number of a field as an unsigned conversion does it; a '-' sign negates modulo 2^32.
ParseResult ParseUnsigned(std::string_view field, u32& out) {
  size_t i = 0;
  while (i < field.size() && IsSpace(field[i])) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  const size_t digitsStart = i;
  u64 value = 0;
  bool overflow = false;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    value = value * 10 + static_cast<u64>(field[i] - '0');
    // Holding the value at 2^32 keeps the next multiplication by ten within 64 bits however long
    // the digit run is; the flag remembers the overflow.
    if (value > 0xFFFFFFFFull) overflow = true, value = 0xFFFFFFFFull + 1;
  }
  if (i == digitsStart) return ParseResult::kInvalid;
  if (overflow) return ParseResult::kOutOfRange;
  // The range test above looks at the magnitude alone, so "-1" becomes 4294967295 while
  // "-4294967296" is out of range.
  out = negative ? static_cast<u32>(0u - static_cast<u32>(value)) : static_cast<u32>(value);
  return ParseResult::kOk;
}

}  // namespace

TextBoneMap::TextBoneMap()
    : numberByName_(TrackedAllocator<std::pair<const LibString, u32>>("EASTL map")),
      nameByNumber_(TrackedAllocator<std::pair<const u32, LibString>>("EASTL map")) {}

bool TextBoneMap::CreateBoneMapFromText(const char* text) {
  std::string_view rest(text, std::strlen(text));
  for (;;) {
    const size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    if (!line.empty()) {
      const size_t comma = line.find(',');
      if (comma != std::string_view::npos) {
        // The name is taken as it stands: spaces around it count, and a line such as ",5" maps the
        // empty name.
        const std::string_view name = line.substr(0, comma);
        std::string_view field = line.substr(comma + 1);
        field = field.substr(0, field.find(','));
        u32 number = 0;
        switch (ParseUnsigned(field, number)) {
          case ParseResult::kInvalid:
            ManagedLog1("invalid stoul argument");
            return false;
          case ParseResult::kOutOfRange:
            ManagedLog1("stoul argument out of range");
            return false;
          case ParseResult::kOk:
            break;
        }
        LibString key(name.data(), name.size(), LibStringAllocator());
        // The key is still needed here, so only the second insertion may move it. After "hip,1"
        // and "spine,1" both names give 1, but 1 gives only "spine".
        nameByNumber_.insert_or_assign(number, key);
        numberByName_.insert_or_assign(std::move(key), number);
      }
    }
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  return true;
}

bool TextBoneMap::FindNumber(const LibString& name, u32& number) const {
  auto it = numberByName_.find(name);
  if (it == numberByName_.end()) return false;
  number = it->second;
  return true;
}

// The pointer leads into the map itself, so a later parse that maps this number again can change
// the text behind it.
const LibString* TextBoneMap::FindName(u32 number) const {
  auto it = nameByNumber_.find(number);
  return it == nameByNumber_.end() ? nullptr : &it->second;
}

TextBoneMap& GetTextBoneMap() {
  static TextBoneMap map;
  return map;
}

}  // namespace corvane
