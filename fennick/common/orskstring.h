#pragma once
// The login library's counted string: a heap buffer of length + 1 bytes ending in a zero.
// Part of the public interface: it includes nothing of the library's own.
#include <cstdint>
#include <string>

#include "orskexport.h"

namespace Nimbra::ORSK {

class ORSK_API String {
 public:
  String();
  // A null text gives the empty string silently; any other text prints "len:<n>" to stdout.
  String(const char* text);  // NOLINT: implicit, as callers pass literals
  String(const String& other);
  String& operator=(const String& other);
  String& operator=(const std::string& text);
  String& operator=(const char* text);
  ~String();

  const char* data() const { return data_; }
  std::uint32_t length() const { return length_; }
  std::string str() const { return std::string(data_, length_); }

 private:
  void Assign(const char* text, size_t length);

  char* data_ = nullptr;
  std::uint32_t length_ = 0;
};

}  // namespace Nimbra::ORSK
