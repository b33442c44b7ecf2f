#include "fennick/foundation/json/jsonconfig.h"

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
  if (!text || !JsonDepthWithin(text, length, kMaxJsonDepth)) {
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
