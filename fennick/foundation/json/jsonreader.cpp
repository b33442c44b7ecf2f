#include "fennick/foundation/json/jsonreader.h"

#include <cstring>

#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/tools/orsklogger.h"

namespace Nimbra::ORSK {

ORSKJsonReader::ORSKJsonReader() = default;
ORSKJsonReader::~ORSKJsonReader() = default;
ORSKJsonReader::ORSKJsonReader(ORSKJsonReader&& other) noexcept = default;
ORSKJsonReader& ORSKJsonReader::operator=(ORSKJsonReader&& other) noexcept = default;

void ORSKJsonReader::init(const char* text) {
  if (!text) text = "";
  logSwitch_ = GetConfigManager()->Get<bool>("ORSK_JSON_LOG_ENABLE", false);
  // The text may carry tokens: the line names the event, never the text.
  if (logSwitch_) ORSK_LOGD("json src : %s", "");
  value_ = nullptr;
  cursor_.reset();
  parent_ = nullptr;
  key_.clear();
  index_ = -1;
  document_.reset();
  size_t length = std::strlen(text);
  if (length < 2) {
    ORSK_LOGE("value = NULL");
    return;
  }
  document_ = std::make_unique<rapidjson::Document>();
  if (!ParseJsonText(*document_, text, length)) {
    ORSK_LOGE("Parse json string [ %s ] fail. %s ", "", "");
    return;
  }
  if (document_->IsObject()) value_ = document_.get();
}

ORSKJsonReader ORSKJsonReader::operator[](const char* key) {
  if (key) return Member(key, std::strlen(key));
  ORSKJsonReader none;  // no name names no member
  none.parent_ = this;
  return none;
}

ORSKJsonReader ORSKJsonReader::operator[](const std::string& key) { return Member(key.data(), key.size()); }

ORSKJsonReader ORSKJsonReader::Member(const char* key, size_t length) {
  ORSKJsonReader member;
  member.parent_ = this;
  member.key_.assign(key, length);
  if (value_ && value_->IsObject()) {
    const rapidjson::Value name(rapidjson::StringRef(key, static_cast<rapidjson::SizeType>(length)));
    auto found = value_->FindMember(name);
    if (found != value_->MemberEnd()) member.value_ = &found->value;
  }
  return member;
}

void ORSKJsonReader::convert(int& target) const {
  if (value_ && value_->IsInt()) target = value_->GetInt();
}

bool ORSKJsonReader::StringOrCompositeText(std::string& out) const {
  if (!value_) return false;
  if (value_->IsString()) {
    out.assign(value_->GetString(), value_->GetStringLength());
    return true;
  }
  if (value_->IsObject() || value_->IsArray()) {
    out = JsonToString(*value_);
    return true;
  }
  return false;
}

void ORSKJsonReader::convert(String& target) const {
  std::string text;
  if (StringOrCompositeText(text)) target = text;
}

void ORSKJsonReader::convert(std::string& target) const {
  std::string text;
  target = StringOrCompositeText(text) ? text : std::string();
}

ORSKJsonReader ORSKJsonReader::MemberAtCursor() {
  ORSKJsonReader member;
  member.parent_ = this;
  if (cursor_ && value_ && *cursor_ != value_->MemberEnd()) {
    member.value_ = &(*cursor_)->value;
    member.key_.assign((*cursor_)->name.GetString(), (*cursor_)->name.GetStringLength());
  }
  return member;
}

ORSKJsonReader ORSKJsonReader::walk() {
  cursor_.reset();
  if (value_ && value_->IsObject()) {
    cursor_ = std::make_unique<rapidjson::Value::ConstMemberIterator>(value_->MemberBegin());
  }
  return MemberAtCursor();
}

ORSKJsonReader ORSKJsonReader::next() {
  if (!parent_) {
    ORSK_LOGE("parent null");
    return ORSKJsonReader();
  }
  if (!parent_->cursor_) {
    ORSK_LOGE("parent no iterator");
    ORSKJsonReader end;
    end.parent_ = parent_;
    return end;
  }
  if (parent_->value_ && *parent_->cursor_ != parent_->value_->MemberEnd()) ++*parent_->cursor_;
  return parent_->MemberAtCursor();
}

}  // namespace Nimbra::ORSK
