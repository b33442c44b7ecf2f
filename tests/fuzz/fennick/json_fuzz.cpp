// JSON texts through the reader (members, walks, conversions), the typed writer and the merge.
// The input is split at its first zero byte into two texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fennick/foundation/json/jsonmanager.h"
#include "fennick/foundation/json/jsonreader.h"
#include "fennick/foundation/json/jsonwriter.h"
#include "tests/fuzz/fennick/fuzz_setup.h"

namespace {

using namespace Nimbra::ORSK;

// Walks every member, descending through nested objects (the depth is bounded by the parser).
void WalkAll(ORSKJsonReader& reader, int depth) {
  // The caller starts at depth 1 for the root's own members, and each nested object adds one, so
  // passing kMaxJsonDepth + 1 means the parser let through deeper nesting than its bound.
  if (depth > kMaxJsonDepth + 1) __builtin_trap();
  for (ORSKJsonReader member = reader.walk(); member.hasValue(); member = member.next()) {
    std::string text;
    member.convert(text);
    int number = 0;
    member.convert(number);
    // Looks the member up again by its key. Only presence is checked, because with duplicate keys
    // the lookup may land on another member of the same name.
    ORSKJsonReader same = reader[member.key()];
    if (!same.hasValue()) __builtin_trap();
    if (member.value()->IsObject()) WalkAll(member, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpFennickForFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // With no zero byte, find gives npos, so first takes the whole input and second stays empty.
  // Either way first holds no zero byte, and the c_str() calls below lose nothing.
  const size_t zero = input.find('\0');
  const std::string first = input.substr(0, zero);
  const std::string second = zero == std::string::npos ? std::string() : input.substr(zero + 1);

  ORSKJsonReader reader;
  reader.init(first);
  WalkAll(reader, 1);

  ORSKJsonWriter writer;
  writer.objectBegin();
  // The same arbitrary text goes in as an object, an array and a string. Whatever it holds, the
  // finished text must still parse as one object.
  writer.convertTyped("o", first.c_str(), ORSK_JSON_OBJECT);
  writer.convertTyped("a", first.c_str(), ORSK_JSON_ARRAY);
  writer.convertTyped("s", first.c_str(), ORSK_JSON_STRING);
  writer.objectEnd();
  rapidjson::Document written;
  if (!ParseJsonText(written, writer.text()) || !written.IsObject()) __builtin_trap();

  // merge writes its result into its first argument, so it works on a copy and first stays intact
  // for the check below.
  std::string merged = first;
  ORSKJsonWriter::merge(merged, second);
  rapidjson::Document a, b;
  if (first.size() >= 2 && second.size() >= 2 && ParseJsonText(a, first) && a.IsObject() &&
      ParseJsonText(b, second) && b.IsObject()) {
    rapidjson::Document m;
    if (!ParseJsonText(m, merged) || !m.IsObject()) __builtin_trap();
    for (auto it = b.MemberBegin(); it != b.MemberEnd(); ++it) {
      // Only the names from the second text are checked, not which value won.
      if (!m.HasMember(it->name)) __builtin_trap();
    }
  }

  ORSKJsonManager manager(first);
  manager.PutIfAbsent("password", "digest");
  (void)static_cast<std::string>(manager);
  return 0;
}
