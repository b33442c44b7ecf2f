#pragma once
// Capture files: a body and one step's parameters as two pretty-printed JSON documents, each
// preceded by its length in characters on a line of its own.
//
// Floats are written with the fewest significant digits (at most nine) that read back to the
// same float, as plain JSON numbers; values that are not finite are written as null. The file
// is written beside the target as "<path>.tmp", flushed to disk and renamed over it only when
// complete.
#include <string>

#include "strands/body.h"
#include "strands/environment.h"

namespace hollin {

std::string BodyJson(const BrindleBody* body);
std::string StepJson(const BrindleStep& step);

// Returns false (target untouched, message logged) when the file cannot be written.
bool WriteCapture(const BrindleBody* body, const BrindleStep& step, const char* path);

// Shortest "%.Ng" text (N <= 9) that reads back to v; false for values that are not finite.
bool FormatFloat(float v, char (&text)[32], int* length);

}  // namespace hollin
