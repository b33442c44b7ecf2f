#pragma once
// The seed corpus of a fuzz target: a target registered with SEEDS defines FuzzSeeds() in
// those sources, and seed_main.cpp writes what it returns, one file per seed.
#include <vector>

#include "common/base/types.h"

std::vector<std::vector<u8>> FuzzSeeds();
