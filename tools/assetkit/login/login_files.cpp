#include "tools/assetkit/login/login_files.h"

#include <cstdio>

namespace assetkit::login {

namespace {
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}
}  // namespace

std::string IniText(const std::vector<std::pair<std::string, std::string>>& settings) {
  std::string text;
  for (const auto& [key, value] : settings) text += key + "=" + value + "\n";
  return text;
}

bool WriteModuleFile(const std::string& dir, const std::string& name, const std::string& text) {
  FILE* out = std::fopen((dir + name).c_str(), "wb");
  if (!out) return false;
  bool ok = text.empty() || std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && ok;
}

bool WriteConfigIni(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& settings) {
  return WriteModuleFile(dir, "ORSKConfig.ini", IniText(settings));
}

std::string RetMsgJson(const std::map<int, std::string>& messages) {
  std::string text = "{";
  bool first = true;
  for (const auto& [code, message] : messages) {
    if (!first) text += ",";
    first = false;
    text += JsonString(std::to_string(code)) + ":" + JsonString(message);
  }
  return text + "}";
}

bool WriteRetMsgFile(const std::string& dir, const std::map<int, std::string>& messages,
                     const std::string& language) {
  std::string name = language.empty() ? "ORSKRetMsg.json" : "ORSKRetMsg_" + language + ".json";
  return WriteModuleFile(dir, name, RetMsgJson(messages));
}

}  // namespace assetkit::login
