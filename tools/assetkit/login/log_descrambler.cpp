#include "tools/assetkit/login/log_descrambler.h"

#include <cstdio>
#include <cstdlib>

namespace assetkit::login {

std::string DescrambleLine(const std::string& line, const Scramble& scramble) {
  std::string out = line;
  if (out.size() <= 2 || scramble.stride == 0) return out;
  for (size_t p = 0; p < out.size() - 2; p += scramble.stride) {
    out[p] = static_cast<char>(static_cast<unsigned char>(out[p]) ^ scramble.key);
  }
  return out;
}

std::vector<std::string> ReadLog(const std::string& path, const Scramble& scramble) {
  std::vector<std::string> lines;
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return lines;
  std::string content;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) content.append(chunk, n);
  std::fclose(in);
  // A scrambled byte can be a line end, and messages may hold line ends of their own, so a line
  // ends only at a line end that is followed by the next line's scrambled prefix (or the end).
  std::string prefix = "ORSK [W.";
  for (size_t p = 0; p < prefix.size(); p += scramble.stride ? scramble.stride : prefix.size()) {
    prefix[p] = static_cast<char>(static_cast<unsigned char>(prefix[p]) ^ scramble.key);
  }
  const std::string boundary = "\n" + prefix;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find(boundary, pos);
    if (end == std::string::npos) {
      end = content.size();
      if (end > pos && content[end - 1] == '\n') --end;
    }
    lines.push_back(DescrambleLine(content.substr(pos, end - pos), scramble));
    pos = end + 1;
  }
  return lines;
}

bool ParseLogLine(const std::string& text, LogLine& out) {
  const std::string prefix = "ORSK [W.";
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  size_t pos = prefix.size();
  size_t close = text.find(']', pos);
  if (close == std::string::npos) return false;
  out.level = text.substr(pos, close - pos);
  if (close + 1 >= text.size() || text[close + 1] != '[') return false;
  pos = close + 2;
  close = text.find(']', pos);
  if (close == std::string::npos) return false;
  out.time = text.substr(pos, close - pos);
  if (close + 1 >= text.size() || text[close + 1] != '[') return false;
  pos = close + 2;
  close = text.find(']', pos);
  if (close == std::string::npos) return false;
  std::string site = text.substr(pos, close - pos);
  size_t c1 = site.find(',');
  size_t c2 = site.rfind(',');
  if (c1 == std::string::npos || c2 == c1) return false;
  out.file = site.substr(0, c1);
  out.function = site.substr(c1 + 1, c2 - c1 - 1);
  out.line = std::atoi(site.c_str() + c2 + 1);
  out.message = text.substr(close + 1);
  return true;
}

}  // namespace assetkit::login
