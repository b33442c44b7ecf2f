#pragma once
// Text helpers of the configuration: splitting, trimming, INI lines and conversions.
#include <map>
#include <string>
#include <vector>

namespace Nimbra::ORSK {

// Splits text at any byte of delimiters. Runs of delimiters give no piece, and neither does a
// single byte standing alone before a delimiter; the rest after the last delimiter is the last
// piece. An empty delimiter set gives the whole text as one piece.
void Split(const std::string& text, const std::string& delimiters, std::vector<std::string>& pieces);

// Removes spaces and tabs at both ends.
std::string Trim(const std::string& text);

// "key = value  # comment" -> key, value. False for empty lines, comments, lines without '='
// before any '#', and empty keys. An empty value is accepted.
bool ParseLine(const std::string& line, std::string& key, std::string& value);

// Splits INI text into lines and adds each pair whose key is not yet in pairs (the first value
// of a key wins). Logs nothing.
void ParseINIText(const std::string& text, std::map<std::string, std::string>& pairs);

// A whole number 1 gives true, 0 false; anything else gives defValue.
bool StringToBool(const std::string& text, bool defValue = false);
// A decimal integer after optional blanks, read up to the first byte that is not part of it;
// defValue when there is none or it does not fit.
int StringToInt(const std::string& text, int defValue = 0);
std::string IntToString(int value);
// The first blank-delimited word.
std::string StringToWord(const std::string& text);

}  // namespace Nimbra::ORSK
