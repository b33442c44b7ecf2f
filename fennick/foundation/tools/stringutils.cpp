#include "fennick/foundation/tools/stringutils.h"

#include <sstream>

namespace Nimbra::ORSK {

void Split(const std::string& text, const std::string& delimiters, std::vector<std::string>& pieces) {
  if (delimiters.empty()) {
    if (!text.empty()) pieces.push_back(text);
    return;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t found = text.find_first_of(delimiters, pos);
    if (found == std::string::npos) {
      pieces.push_back(text.substr(pos));
      return;
    }
    if (found - pos >= 2) pieces.push_back(text.substr(pos, found - pos));
    pos = found + 1;
  }
}

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool ParseLine(const std::string& line, std::string& key, std::string& value) {
  if (line.empty()) return false;
  size_t hash = line.find('#');
  if (hash == 0) return false;
  std::string body = hash == std::string::npos ? line : line.substr(0, hash);
  size_t equals = body.find('=');
  if (equals == std::string::npos) return false;
  std::string k = Trim(body.substr(0, equals));
  if (k.empty()) return false;
  key = k;
  value = Trim(body.substr(equals + 1));
  return true;
}

void ParseINIText(const std::string& text, std::map<std::string, std::string>& pairs) {
  std::vector<std::string> lines;
  Split(text, "\r\n", lines);
  for (const std::string& line : lines) {
    std::string key, value;
    if (ParseLine(line, key, value)) pairs.emplace(key, value);
  }
}

bool StringToBool(const std::string& text, bool defValue) {
  std::istringstream in(text);
  long long number = 0;
  if (!(in >> number)) return defValue;
  if (number == 1) return true;
  if (number == 0) return false;
  return defValue;
}

int StringToInt(const std::string& text, int defValue) {
  std::istringstream in(text);
  int number = 0;
  if (!(in >> number)) return defValue;
  return number;
}

std::string IntToString(int value) { return std::to_string(value); }

std::string StringToWord(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  return word;
}

}  // namespace Nimbra::ORSK
