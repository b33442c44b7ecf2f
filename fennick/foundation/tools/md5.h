#pragma once
// MD5 (RFC 1321) of the request signatures and the password digest.
#include <string>

#include "common/base/types.h"

namespace Nimbra::ORSK {

class ORSKMD5 {
 public:
  ORSKMD5();
  void update(const void* data, size_t length);
  void update(const std::string& text) { update(text.data(), text.size()); }
  void finalize();
  // 32 lower-case hex digits; empty before finalize.
  std::string hexdigest() const;

  static std::string Hex(const std::string& text);

 private:
  void Transform(const u8 block[64]);

  bool finalized_ = false;
  u8 buffer_[64] = {};
  u32 count_[2] = {0, 0};  // bit count, low word first
  u32 state_[4];
  u8 digest_[16] = {};
};

}  // namespace Nimbra::ORSK
