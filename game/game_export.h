#pragma once
// Marks a flat C export of the game library.
#include "common/base/export.h"

#define GAME_EXPORT RUNTIME_EXPORT
