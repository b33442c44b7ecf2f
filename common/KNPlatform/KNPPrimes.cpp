#include "common/KNPlatform/KNPPrimes.h"

namespace KNP {

namespace {
// Ascending; consecutive entries grow by about half, so a map that grows by "next prime above"
// keeps a bounded load after rehashing.
constexpr u32 kPrimes[] = {
    2u, 3u, 5u, 7u, 11u, 13u, 17u, 29u,
    47u, 71u, 107u, 163u, 251u, 379u, 569u, 857u,
    1289u, 1949u, 2927u, 4391u, 6599u, 9901u, 14867u, 22303u,
    33457u, 50207u, 75323u, 112997u, 169501u, 254257u, 381389u, 572087u,
    858149u, 1287233u, 1930879u, 2896319u, 4344479u, 6516739u, 9775111u, 14662727u,
    21994111u, 32991187u, 49486793u, 74230231u, 111345347u, 167018021u, 250527047u, 375790601u,
    563685907u, 845528867u, 1268293309u, 1902439967u,
};
constexpr u32 kNumPrimes = sizeof(kPrimes) / sizeof(kPrimes[0]);
}  // namespace

u32 numPrimes() { return kNumPrimes; }
u32 primeAt(u32 index) { return index < kNumPrimes ? kPrimes[index] : kPrimes[kNumPrimes - 1]; }

u32 primeAbove(u32 n) {
  u32 lo = 0, hi = kNumPrimes;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    if (kPrimes[mid] <= n) lo = mid + 1; else hi = mid;
  }
  return lo < kNumPrimes ? kPrimes[lo] : kPrimes[kNumPrimes - 1];
}

}  // namespace KNP
