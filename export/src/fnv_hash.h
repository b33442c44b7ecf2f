#pragma once
// The 32-bit FNV-1 hash that keys control-parameter ids, anim-set keys, dependency records and
// package queries: start at 0x811C9DC5; for each byte, taken unsigned, multiply by 16777619
// (mod 2^32), then XOR the byte.
#include <string_view>

#include "common/base/types.h"

namespace corvane {

constexpr u32 kFnv1OffsetBasis = 0x811C9DC5u;
constexpr u32 kFnv1Prime = 16777619u;

constexpr u32 Fnv1Hash32(std::string_view text) {
  u32 h = kFnv1OffsetBasis;
  for (char c : text) {
    h *= kFnv1Prime;
    h ^= static_cast<u8>(c);
  }
  return h;
}

}  // namespace corvane
