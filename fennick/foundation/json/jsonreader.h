#pragma once
// A cursor over a parsed JSON object text: member look-ups by name and walks over members.
// A root reader (made by init) owns the document; member readers point into it and into their
// parent, so they must not outlive the reader they came from. A walk's position lives in the
// parent reader; member readers never copy it.
#include <memory>
#include <string>

#include "fennick/common/orskstring.h"
#include "fennick/foundation/json/jsonconfig.h"

namespace Nimbra::ORSK {

class ORSKJsonReader {
 public:
  ORSKJsonReader();
  ~ORSKJsonReader();
  ORSKJsonReader(const ORSKJsonReader&) = delete;
  ORSKJsonReader& operator=(const ORSKJsonReader&) = delete;
  ORSKJsonReader(ORSKJsonReader&& other) noexcept;
  ORSKJsonReader& operator=(ORSKJsonReader&& other) noexcept;

  void init(const char* text);
  void init(const std::string& text) { init(text.c_str()); }

  ORSKJsonReader operator[](const char* key);
  // By the whole name, also one that holds a zero byte (JSON's \u0000).
  ORSKJsonReader operator[](const std::string& key);

  bool hasValue() const { return value_ != nullptr; }
  const std::string& key() const { return key_; }
  int index() const { return index_; }
  const rapidjson::Value* value() const { return value_; }

  // Only a 32-bit signed integer value is taken; otherwise target keeps its value.
  void convert(int& target) const;
  // A string, or an object or array as compact text; otherwise target is left as it is.
  void convert(String& target) const;
  // As above, but target becomes empty when the value is none of those.
  void convert(std::string& target) const;

  // Starts a walk over this reader's members and yields the first (the end reader when this is
  // no object or has no members).
  ORSKJsonReader walk();
  // Called on a member reader: the parent's next member, or the end reader.
  ORSKJsonReader next();

 private:
  bool StringOrCompositeText(std::string& out) const;
  ORSKJsonReader Member(const char* key, size_t length);
  ORSKJsonReader MemberAtCursor();

  std::unique_ptr<rapidjson::Document> document_;
  const rapidjson::Value* value_ = nullptr;
  std::unique_ptr<rapidjson::Value::ConstMemberIterator> cursor_;
  ORSKJsonReader* parent_ = nullptr;
  std::string key_;
  int index_ = -1;
  bool logSwitch_ = false;
};

}  // namespace Nimbra::ORSK
