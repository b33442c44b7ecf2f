#pragma once
// Builds a JSON object text member by member, and merges two object texts.
#include <memory>
#include <string>

#include "fennick/common/orskstring.h"
#include "fennick/foundation/json/jsonconfig.h"

namespace Nimbra::ORSK {

// Value types of the typed writers, numbered as RapidJSON numbers them.
enum ORSKJsonType : int { ORSK_JSON_OBJECT = 3, ORSK_JSON_ARRAY = 4, ORSK_JSON_STRING = 5 };

class ORSKJsonWriter {
 public:
  ORSKJsonWriter();
  ~ORSKJsonWriter();
  ORSKJsonWriter(const ORSKJsonWriter&) = delete;
  ORSKJsonWriter& operator=(const ORSKJsonWriter&) = delete;

  void objectBegin();
  void objectEnd();

  void convert(const char* key, int value);
  void convert(const char* key, bool value);
  void convert(const char* key, float value);
  void convert(const char* key, const char* value);
  void convert(const char* key, const String& value, int type);
  void convertTyped(const char* key, const char* value, int type);

  void toString(String& out);
  std::string text() const;

  // json1 := json1 with every member of json2 (json2's members win and move to the end).
  static void merge(std::string& json1, const std::string& json2);

 private:
  void WriteName(const char* key);
  void WriteTyped(const char* key, const char* value, size_t length, int type);

  std::unique_ptr<rapidjson::StringBuffer> buffer_;
  std::unique_ptr<rapidjson::Writer<rapidjson::StringBuffer>> writer_;
  bool logSwitch_ = false;
  int depth_ = 0;  // open objects; a close without an open one writes nothing
};

}  // namespace Nimbra::ORSK
