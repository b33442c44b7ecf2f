#pragma once
// Reads the login library's scrambled log back: every stride-th byte of a line, from the first
// and before the last two, was XORed with one key byte.
#include <string>
#include <vector>

namespace assetkit::login {

struct Scramble {
  unsigned stride = 3;
  unsigned char key = 0xA7;
};

// Restores one line (without its line end).
std::string DescrambleLine(const std::string& line, const Scramble& scramble = Scramble{});

// Every line of the log file at path, descrambled; empty when the file is missing.
std::vector<std::string> ReadLog(const std::string& path, const Scramble& scramble = Scramble{});

// One line taken apart: "ORSK [W.<level>][<time>][<file>,<function>,<line>]<message>".
struct LogLine {
  std::string level;  // "D", "I", "W", "E" or "" for another level
  std::string time;
  std::string file;
  std::string function;
  int line = 0;
  std::string message;
};
bool ParseLogLine(const std::string& text, LogLine& out);

}  // namespace assetkit::login
