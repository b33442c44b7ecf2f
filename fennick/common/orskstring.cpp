#include "fennick/common/orskstring.h"

#include "common/base/types.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace Nimbra::ORSK {

namespace {
// Texts longer than a 32-bit length can count are cut to the longest countable length.
size_t CountableLength(size_t length) {
  constexpr size_t kMax = std::numeric_limits<u32>::max() - 1;
  return length > kMax ? kMax : length;
}
}  // namespace

String::String() { Assign("", 0); }

String::String(const char* text) {
  if (!text) {
    Assign("", 0);
    return;
  }
  size_t length = CountableLength(std::strlen(text));
  std::printf("len:%u\n", static_cast<u32>(length));
  Assign(text, length);
}

String::String(const String& other) { Assign(other.data_, other.length_); }

String& String::operator=(const String& other) {
  if (this != &other) Assign(other.data_, other.length_);
  return *this;
}

String& String::operator=(const std::string& text) {
  Assign(text.data(), CountableLength(text.size()));
  return *this;
}

String& String::operator=(const char* text) {
  if (!text) {
    Assign("", 0);
  } else if (text != data_) {
    Assign(text, CountableLength(std::strlen(text)));
  }
  return *this;
}

String::~String() {
  delete[] data_;
  data_ = nullptr;
  length_ = 0;
}

void String::Assign(const char* text, size_t length) {
  // The new buffer is filled before the old one goes, so a text inside the old buffer is safe.
  char* buffer = new char[length + 1]();
  if (length) std::memcpy(buffer, text, length);
  delete[] data_;
  data_ = buffer;
  length_ = static_cast<u32>(length);
}

}  // namespace Nimbra::ORSK
