#include "fennick/foundation/json/jsonconfig.h"

#include <cstring>

namespace Nimbra::ORSK {

bool JsonDepthWithin(const char* text, size_t length, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return true;
}

bool ParseJsonText(rapidjson::Document& doc, const char* text, size_t length) {
  // RapidJSON reads a zero byte as the end of the text, so "{}\0..." would pass as "{}" while
  // the rest of the bytes still travel with it (a typed writer copies them raw). JSON text holds
  // no zero byte: such a text does not parse.
  if (!text || std::memchr(text, 0, length) || !JsonDepthWithin(text, length, kMaxJsonDepth)) {
    doc.SetNull();
    return false;
  }
  doc.Parse<rapidjson::kParseIterativeFlag>(text, length);
  if (doc.HasParseError()) {
    doc.SetNull();
    return false;
  }
  return true;
}

std::string JsonToString(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace Nimbra::ORSK
