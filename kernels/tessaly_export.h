#pragma once
// Marks a flat C export of the Tessaly library.
#include "common/base/export.h"

#define TESSALY_EXPORT RUNTIME_EXPORT
