#include "fennick/foundation/json/jsonwriter.h"

#include <cstring>
#include <string>

#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/tools/orsklogger.h"

namespace Nimbra::ORSK {

namespace {
// Length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0 when the bytes there are not
// one: overlong forms, surrogates and code points past U+10FFFF are not.
size_t Utf8SequenceLength(const unsigned char* s, size_t n, size_t i) {
  const unsigned char c = s[i];
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > n || s[i + 1] < lo || s[i + 1] > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if (s[i + k] < 0x80 || s[i + k] > 0xBF) return 0;
  return len;
}

// Text that is not UTF-8 would make output no JSON reader takes, this library's own included:
// each byte that does not begin a well-formed sequence is written as U+FFFD. Well-formed text
// is passed on without a copy.
template <typename Write>
void WithWellFormedUtf8(const char* text, size_t length, Write write) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const size_t len = Utf8SequenceLength(s, length, i);
    if (!len) break;
    i += len;
  }
  if (i == length) {
    write(text, length);
    return;
  }
  std::string fixed(text, i);
  while (i < length) {
    const size_t len = Utf8SequenceLength(s, length, i);
    if (len) {
      fixed.append(text + i, len);
      i += len;
    } else {
      fixed.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  write(fixed.data(), fixed.size());
}
}  // namespace

ORSKJsonWriter::ORSKJsonWriter() {
  logSwitch_ = GetConfigManager()->Get<bool>("ORSK_JSON_LOG_ENABLE", false);
  buffer_ = std::make_unique<rapidjson::StringBuffer>(nullptr, 256);
  writer_ = std::make_unique<rapidjson::Writer<rapidjson::StringBuffer>>(*buffer_);
}

ORSKJsonWriter::~ORSKJsonWriter() = default;

void ORSKJsonWriter::objectBegin() {
  if (logSwitch_) ORSK_LOGD("objectBegin");
  if (!writer_) {
    ORSK_LOGE("need construct first, suggest use ORSKJsonManager");
    return;
  }
  writer_->StartObject();
  ++depth_;
}

void ORSKJsonWriter::objectEnd() {
  if (logSwitch_) ORSK_LOGD("objectEnd");
  if (!writer_) {
    ORSK_LOGE("need construct first, suggest use ORSKJsonManager");
    return;
  }
  if (depth_ == 0) return;
  writer_->EndObject();
  --depth_;
}

void ORSKJsonWriter::WriteName(const char* key) {
  if (key && *key)
    WithWellFormedUtf8(key, std::strlen(key),
                       [&](const char* t, size_t n) { writer_->Key(t, static_cast<rapidjson::SizeType>(n)); });
}

// Values are never logged: member texts carry tokens and digests. Names and types are.
void ORSKJsonWriter::convert(const char* key, int value) {
  if (logSwitch_) ORSK_LOGD("key : %s , val(int) : %d", key ? key : "", value);
  if (!writer_) return;
  writer_->Key(key ? key : "");
  writer_->Int(value);
}

void ORSKJsonWriter::convert(const char* key, bool value) {
  if (logSwitch_) ORSK_LOGD("key : %s , val(bool) : %d", key ? key : "", value ? 1 : 0);
  if (!writer_) return;
  writer_->Key(key ? key : "");
  writer_->Bool(value);
}

void ORSKJsonWriter::convert(const char* key, float value) {
  if (logSwitch_) ORSK_LOGD("key : %s , val(float) : %f", key ? key : "", static_cast<double>(value));
  if (!writer_) return;
  writer_->Key(key ? key : "");
  writer_->Double(static_cast<double>(value));
}

void ORSKJsonWriter::convert(const char* key, const char* value) {
  if (logSwitch_) ORSK_LOGD("key : %s , val(char*) : %s, type: %d", key ? key : "", "", ORSK_JSON_STRING);
  if (!writer_) return;
  WriteName(key);
  if (!value || !*value) {
    writer_->String("", 0);
  } else {
    WithWellFormedUtf8(value, std::strlen(value),
                       [&](const char* t, size_t n) { writer_->String(t, static_cast<rapidjson::SizeType>(n)); });
  }
}

void ORSKJsonWriter::convert(const char* key, const String& value, int type) {
  if (logSwitch_) ORSK_LOGD("key : %s , val(String) : %s , type : %d", key ? key : "", "", type);
  if (!writer_ || (type != ORSK_JSON_STRING && type != ORSK_JSON_OBJECT)) return;
  WriteTyped(key, value.data(), value.length(), type);
}

void ORSKJsonWriter::convertTyped(const char* key, const char* value, int type) {
  if (!writer_ || (type != ORSK_JSON_STRING && type != ORSK_JSON_OBJECT && type != ORSK_JSON_ARRAY)) return;
  WriteTyped(key, value ? value : "", value ? std::strlen(value) : 0, type);
}

void ORSKJsonWriter::WriteTyped(const char* key, const char* value, size_t length, int type) {
  WriteName(key);
  if (length > 0 && type == ORSK_JSON_STRING) {
    WithWellFormedUtf8(value, length,
                       [&](const char* t, size_t n) { writer_->String(t, static_cast<rapidjson::SizeType>(n)); });
    return;
  }
  if (length > 0) {
    rapidjson::Document parsed;
    bool matches = ParseJsonText(parsed, value, length) &&
                   (type == ORSK_JSON_OBJECT ? parsed.IsObject() : parsed.IsArray());
    if (matches) {
      // The reader passes over the bytes of a UTF-8 byte-order mark at the start, one by one;
      // the copy leaves them out too, so it is the text that was read.
      for (unsigned char mark : {0xEFu, 0xBBu, 0xBFu}) {
        if (length > 0 && static_cast<unsigned char>(*value) == mark) ++value, --length;
      }
      writer_->RawValue(value, length, type == ORSK_JSON_OBJECT ? rapidjson::kObjectType : rapidjson::kArrayType);
      return;
    }
  }
  // Empty, or not of the requested type: the type's empty value keeps the output valid JSON.
  if (type == ORSK_JSON_STRING) {
    writer_->String("", 0);
  } else if (type == ORSK_JSON_OBJECT) {
    writer_->StartObject();
    writer_->EndObject();
  } else {
    writer_->StartArray();
    writer_->EndArray();
  }
}

void ORSKJsonWriter::toString(String& out) { out = text(); }

std::string ORSKJsonWriter::text() const {
  if (!buffer_) return {};
  return std::string(buffer_->GetString(), buffer_->GetSize());
}

void ORSKJsonWriter::merge(std::string& json1, const std::string& json2) {
  if (json1.size() < 2) {
    ORSK_LOGD("json1 : %s, json2 : %s, merge stopped, copy json2 to json1", "", "");
    json1 = json2;
    return;
  }
  if (json2.size() < 2) {
    ORSK_LOGE("json1 : %s, json2 : %s error format, merge stopped", "", "");
    return;
  }
  rapidjson::Document first;
  rapidjson::Document second;
  if (!ParseJsonText(first, json1) || !first.IsObject()) {
    ORSK_LOGE("Parse json string [ %s ] fail. %s ", "", "");
    return;
  }
  if (!ParseJsonText(second, json2) || !second.IsObject()) {
    ORSK_LOGE("Parse json string [ %s ] fail. %s ", "", "");
    return;
  }
  auto& allocator = first.GetAllocator();
  for (auto member = second.MemberBegin(); member != second.MemberEnd(); ++member) {
    auto existing = first.FindMember(member->name);
    if (existing != first.MemberEnd()) first.RemoveMember(existing);  // the last member fills the gap
    rapidjson::Value name(member->name, allocator);
    rapidjson::Value value(member->value, allocator);
    first.AddMember(name, value, allocator);
  }
  json1 = JsonToString(first);
}

}  // namespace Nimbra::ORSK
