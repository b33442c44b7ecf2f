#include "fennick/foundation/json/jsonwriter.h"

#include <cstring>

#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/tools/orsklogger.h"

namespace Nimbra::ORSK {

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
  if (key && *key) writer_->Key(key, static_cast<rapidjson::SizeType>(std::strlen(key)));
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
    writer_->String(value, static_cast<rapidjson::SizeType>(std::strlen(value)));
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
    writer_->String(value, static_cast<rapidjson::SizeType>(length));
    return;
  }
  if (length > 0) {
    rapidjson::Document parsed;
    bool matches = ParseJsonText(parsed, value, length) &&
                   (type == ORSK_JSON_OBJECT ? parsed.IsObject() : parsed.IsArray());
    if (matches) {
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
