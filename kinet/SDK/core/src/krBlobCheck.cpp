/*
 * Checks that offsets into a block of bytes stay inside it before other code follows them. The
 * first refusal is reported and latched in m_failed, after which the checks return false at once,
 * so a caller may run several and test only the last result. claim and readOnly also record the
 * regions they accept, and finish compares those regions, so it has to be called last.
 */
#include "kinet/krBlobCheck.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "common/KNPlatform/KNPDebug.h"
#include "common/KNPlatform/KNPMemory.h"

namespace KR {

// A null base counts as zero bytes, so range then refuses any offset or length above zero.
BlobCheck::BlobCheck(const void* base, u64 size, const char* what)
    : m_base(static_cast<const u8*>(base)), m_size(base ? size : 0), m_what(what) {}

bool BlobCheck::fail(const char* format, ...) {
  if (m_failed) return false;
  m_failed = true;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  KNP::debugMessagef(__FILE__, __LINE__, "%s refused: %s", m_what, text);
  return false;
}

bool BlobCheck::range(u64 offset, u64 length, const char* field) {
  if (m_failed) return false;
  // Subtracting only once offset is known to be within m_size keeps the unsigned arithmetic from
  // wrapping. With 100 bytes, offset 90 and length 20, 20 > 10 refuses.
  if (offset > m_size || length > m_size - offset)
    return fail("%s [%llu, +%llu) lies outside the %llu bytes", field, (unsigned long long)offset,
                (unsigned long long)length, (unsigned long long)m_size);
  return true;
}

bool BlobCheck::aligned(u64 offset, u32 alignment, const char* field) {
  if (m_failed) return false;
  // The address is tested rather than the offset, so a misaligned base is caught as well.
  const uintptr_t address = reinterpret_cast<uintptr_t>(m_base) + offset;
  if (alignment > 1 && (address % alignment) != 0)
    return fail("%s at %llu is not %u-byte aligned", field, (unsigned long long)offset, alignment);
  return true;
}

bool BlobCheck::array(u64 offset, u64 count, u64 elementSize, u32 alignment, const char* field) {
  if (m_failed) return false;
  if (count == 0) return true;
  if (offset == 0) return fail("%s is missing for %llu entries", field, (unsigned long long)count);
  // Dividing here bounds count, so count * elementSize below cannot overflow.
  if (elementSize && count > m_size / elementSize)
    return fail("%s count %llu does not fit the blob", field, (unsigned long long)count);
  return range(offset, count * elementSize, field) && aligned(offset, alignment, field);
}

bool BlobCheck::claim(u64 offset, u64 length, const char* field) {
  if (!range(offset, length, field)) return false;
  if (length) m_claims.push_back({offset, offset + length, field});
  return true;
}

bool BlobCheck::readOnly(u64 offset, u64 length, const char* field) {
  if (!range(offset, length, field)) return false;
  if (length) m_reads.push_back({offset, offset + length, field});
  return true;
}

bool BlobCheck::string(u64 offset, const char* field) {
  if (m_failed) return false;
  if (offset >= m_size) return fail("%s at %llu lies outside the blob", field, (unsigned long long)offset);
  const void* end = std::memchr(m_base + offset, 0, m_size - offset);
  if (!end) return fail("%s is not terminated inside the blob", field);
  return readOnly(offset, u64(static_cast<const u8*>(end) - (m_base + offset)) + 1, field);
}

bool BlobCheck::finish() {
  if (m_failed) return false;
  std::sort(m_claims.begin(), m_claims.end(), [](const Region& a, const Region& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < m_claims.size(); ++i) {
    if (m_claims[i].begin < m_claims[i - 1].end)
      return fail("%s at %llu overlaps %s at %llu", m_claims[i].field, (unsigned long long)m_claims[i].begin,
                  m_claims[i - 1].field, (unsigned long long)m_claims[i - 1].begin);
  }
  // Claims are disjoint and sorted now, so their ends ascend too.
  for (const Region& r : m_reads) {
    // Finds the first claim that ends after the read begins, the only one that needs testing. With
    // claims [0, 16) and [32, 48), a read of [16, 20) finds the second, and as 32 < 20 is false it
    // passes.
    const auto it = std::upper_bound(m_claims.begin(), m_claims.end(), r.begin,
                                     [](u64 at, const Region& claim) { return at < claim.end; });
    if (it != m_claims.end() && it->begin < r.end)
      return fail("%s at %llu overlaps %s at %llu, which locating rewrites", r.field, (unsigned long long)r.begin,
                  it->field, (unsigned long long)it->begin);
  }
  return true;
}

}  // namespace KR
