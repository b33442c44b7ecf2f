#pragma once
// The XML report of a call tree, written with tinyxml2's printer:
//   <?xml version="1.0" encoding="UTF-8"?>
//   <Record FunName=".root" AccTime="..." ExeCount="...">
//       <Children> <Record .../> ... </Children>
//   </Record>
// A child is written only when it has calls and at least 0.0001 ms per call; one that is not
// is left out with its whole subtree. A record with any children gets a "Children" element.
#include <string>
#include <unordered_map>

#include "common/base/types.h"
#include "profiler/call_tree.h"

namespace quillmark {

using FunctionNames = std::unordered_map<u32, std::string>;

// Element depth from which indentation stops growing. Up to it the output is byte for byte
// tinyxml2's indented printing (and tinyxml2 reads no deeper document); past it the file would
// otherwise grow with the square of the depth.
inline constexpr int kMaxIndentDepth = 100;

// The name as XML 1.0 can hold it: every byte sequence that is not a character XML allows
// (control characters other than tab, line feed and carriage return, U+FFFE, U+FFFF, and
// bytes that are not well-formed UTF-8) becomes U+FFFD. Returns name's own text when it needs
// no change, else scratch's.
const char* XmlSafeName(const std::string& name, std::string& scratch);

// Whether a child record (not the root) is written.
bool IsReported(const CallRecord& record);

// Writes the report; returns 0 or a tinyxml2 error code (XML_ERROR_FILE_COULD_NOT_BE_OPENED
// for a null name, a file that cannot be opened, or a write or flush that fails). The report
// is written beside the file and renamed over it only when complete, so a failure or a killed
// process leaves an existing report whole. The walk keeps its own stack, so any depth is safe.
// May throw std::bad_alloc (the file is then untouched too).
int WriteProfileReport(const CallRecord& root, const FunctionNames& names, const char* fileName);

}  // namespace quillmark
