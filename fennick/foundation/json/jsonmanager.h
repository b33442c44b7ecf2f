#pragma once
// Edits one string member of a JSON object text.
#include <memory>
#include <string>

#include "fennick/foundation/json/jsonconfig.h"

namespace Nimbra::ORSK {

class ORSKJsonManager {
 public:
  explicit ORSKJsonManager(std::string text);  // shorter than 2 characters reads as "{}"
  ~ORSKJsonManager();

  // Adds the string member, or replaces the text of a string member of that name. The value
  // text is not copied: it must stay valid until the document is serialised.
  void PutIfAbsent(const char* key, const char* value);

  operator std::string() const;  // compact text; a text that did not parse gives "null"

 private:
  std::unique_ptr<rapidjson::Document> document_;
};

}  // namespace Nimbra::ORSK
