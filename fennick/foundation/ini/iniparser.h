#pragma once
// Parses INI text (key=value lines, '#' comments, no sections) into a cache of settings.
#include <map>
#include <string>

namespace Nimbra::ORSK {

class INIParser {
 public:
  // False when the text is empty. Keys already in cache keep their value.
  bool ParseINI(const std::string& content, std::map<std::string, std::string>& cache);
};

}  // namespace Nimbra::ORSK
