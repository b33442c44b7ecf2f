#pragma once
// Marks the flat C exports of the profiler library.
#include "common/base/export.h"

#define QUILLMARK_EXPORT RUNTIME_EXPORT
