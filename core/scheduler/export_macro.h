#pragma once
// Marks Corvane's flat C exports.
#include "common/base/export.h"

#ifndef CORVANE_API
#define CORVANE_API RUNTIME_EXPORT
#endif
