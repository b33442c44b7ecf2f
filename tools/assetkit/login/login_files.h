#pragma once
// Writers of the login library's module-directory files: the INI configuration and the
// result-message JSON tables, from readable descriptions.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace assetkit::login {

// "key=value" lines in the order given, each ended by "\n".
std::string IniText(const std::vector<std::pair<std::string, std::string>>& settings);

// Writes text as dir + name (dir ends with '/'); false when it could not.
bool WriteModuleFile(const std::string& dir, const std::string& name, const std::string& text);

// Writes "ORSKConfig.ini".
bool WriteConfigIni(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& settings);

// A JSON object whose member names are result codes in decimal and whose values are the texts.
std::string RetMsgJson(const std::map<int, std::string>& messages);
// Writes "ORSKRetMsg.json" (language empty) or "ORSKRetMsg_<language>.json".
bool WriteRetMsgFile(const std::string& dir, const std::map<int, std::string>& messages,
                     const std::string& language = "");

}  // namespace assetkit::login
