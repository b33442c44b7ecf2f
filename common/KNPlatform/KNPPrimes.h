#pragma once
// Fixed ascending table of primes for the runtime's hash maps.
#include "common/base/types.h"

namespace KNP {

// Smallest prime in the table strictly above `n`; the largest entry when none is.
u32 primeAbove(u32 n);
u32 numPrimes();
u32 primeAt(u32 index);

}  // namespace KNP
