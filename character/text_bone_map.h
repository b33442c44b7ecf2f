#pragma once
// Bone names mapped to numbers that the managed side gives as text, one "name,number" a
// line; the baked-clip animator reads the numbers as 16 bits.
#include "common/base/types.h"
#include "core/memory/tracked_allocator.h"

namespace corvane {

class TextBoneMap {
 public:
  TextBoneMap();

  // Parses lines split at newline bytes into fields split at commas: field 0 the name,
  // field 1 an unsigned decimal (leading white space and a sign accepted, parsing stops at
  // the first non-digit). Empty lines and lines without a comma are skipped; a carriage
  // return stays part of the last field. A later entry replaces an earlier one in each map;
  // the maps are never cleared. A field 1 without digits ("invalid stoul argument") or beyond
  // 32 bits ("stoul argument out of range") is logged and ends the parse, the earlier lines
  // kept: false then. text must not be null.
  bool CreateBoneMapFromText(const char* text);

  // The number of a name; false when the name is not mapped.
  bool FindNumber(const LibString& name, u32& number) const;
  // The name of a number, or null.
  const LibString* FindName(u32 number) const;
  size_t Count() const { return numberByName_.size(); }

 private:
  TrackedMap<LibString, u32> numberByName_;
  TrackedMap<u32, LibString> nameByNumber_;
};

TextBoneMap& GetTextBoneMap();

}  // namespace corvane
