#include "profiler/profile_report.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace quillmark {

namespace {

constexpr double kMinMillisecondsPerCall = 0.0001;

// tinyxml2's indented printer with the indentation capped, written a run of spaces at a time.
class ReportPrinter : public tinyxml2::XMLPrinter {
 public:
  explicit ReportPrinter(std::FILE* file) : tinyxml2::XMLPrinter(file, false, 0) {}

 protected:
  void PrintSpace(int depth) override {
    static const char kSpaces[] = "                                                                ";  // 64
    size_t remaining = static_cast<size_t>(std::clamp(depth, 0, kMaxIndentDepth)) * 4;
    while (remaining > 0) {
      const size_t n = std::min(remaining, sizeof kSpaces - 1);
      Write(kSpaces, n);
      remaining -= n;
    }
  }
};

void OpenRecord(ReportPrinter& printer, const char* name, const CallRecord& record) {
  printer.OpenElement("Record");
  printer.PushAttribute("FunName", name);
  printer.PushAttribute("AccTime", record.AccTime);
  printer.PushAttribute("ExeCount", static_cast<int64_t>(record.ExeCount));  // "%lld" (decisions 13.102)
}

struct Frame {
  const CallRecord* record;
  u32 nextSlot;
};

}  // namespace

bool IsReported(const CallRecord& record) {
  return record.ExeCount != 0 && record.AccTime / static_cast<double>(record.ExeCount) >= kMinMillisecondsPerCall;
}

int WriteProfileReport(const CallRecord& root, const FunctionNames& names, const char* fileName) {
  if (!fileName) return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
  std::FILE* file = std::fopen(fileName, "w");
  if (!file) return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;

  bool written = false;
  try {
    ReportPrinter printer(file);
    printer.PushDeclaration("xml version=\"1.0\" encoding=\"UTF-8\"");
    OpenRecord(printer, ".root", root);

    std::vector<Frame> stack;
    if (root.children.empty()) {
      printer.CloseElement();
    } else {
      printer.OpenElement("Children");
      stack.push_back(Frame{&root, 0});
    }
    char idText[16];
    while (!stack.empty()) {
      Frame& top = stack.back();
      const ChildTable& children = top.record->children;
      const CallRecord* child = nullptr;
      while (top.nextSlot < children.slotCount() && !child) child = children.recordAt(top.nextSlot++);
      if (!child) {
        printer.CloseElement();  // Children
        printer.CloseElement();  // Record
        stack.pop_back();
        continue;
      }
      if (!IsReported(*child)) continue;
      const char* name;
      auto named = names.find(child->id);
      if (named != names.end()) {
        name = named->second.c_str();
      } else {
        std::snprintf(idText, sizeof idText, "%" PRIu32, child->id);
        name = idText;
      }
      OpenRecord(printer, name, *child);
      if (child->children.empty()) {
        printer.CloseElement();
      } else {
        printer.OpenElement("Children");
        stack.push_back(Frame{child, 0});  // may move the vector: top is not used after this
      }
    }
    written = std::ferror(file) == 0;
  } catch (...) {
    std::fclose(file);
    throw;
  }
  if (std::fclose(file) != 0) written = false;
  return written ? tinyxml2::XML_SUCCESS : tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
}

}  // namespace quillmark
