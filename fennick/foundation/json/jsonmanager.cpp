#include "fennick/foundation/json/jsonmanager.h"

#include <cstring>

#include "fennick/foundation/tools/orsklogger.h"

namespace Nimbra::ORSK {

ORSKJsonManager::ORSKJsonManager(std::string text) : document_(std::make_unique<rapidjson::Document>()) {
  if (text.size() < 2) text = "{}";
  if (!ParseJsonText(*document_, text)) {
    // The JSON text may hold secrets: the line keeps its form with both texts empty.
    ORSK_LOGE("Parse json string [ %s ] fail. %s ", "", "");
  }
}

ORSKJsonManager::~ORSKJsonManager() = default;

void ORSKJsonManager::PutIfAbsent(const char* key, const char* value) {
  if (!document_ || !value || !key || !document_->IsObject()) {
    ORSK_LOGE("unknown error occur while parser json or val is NULL");
    return;
  }
  auto& allocator = document_->GetAllocator();
  auto member = document_->FindMember(key);
  if (member == document_->MemberEnd()) {
    rapidjson::Value name(key, static_cast<rapidjson::SizeType>(std::strlen(key)), allocator);
    document_->AddMember(name, rapidjson::StringRef(value), allocator);
  } else if (member->value.IsString()) {
    member->value.SetString(rapidjson::StringRef(value));
  } else {
    ORSK_LOGE("unknown error , it should be String type");
  }
}

ORSKJsonManager::operator std::string() const {
  if (!document_) {
    ORSK_LOGE("unknown error occur while parser json");
    return {};
  }
  return JsonToString(*document_);
}

}  // namespace Nimbra::ORSK
