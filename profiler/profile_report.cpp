/*
 * Writes a call tree as nested XML Record elements, streaming them through a tinyxml2 printer into
 * a file that is committed only at the end. The walk is depth first over an explicit stack, so a
 * deep tree cannot exhaust the call stack. Children come out in the slot order of their hash
 * table, not in call order. Each child passes the IsReported test first, and its name is then made
 * valid for XML or replaced by its id.
 */
#include "profiler/profile_report.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/os/replacing_file.h"

namespace quillmark {

namespace {

// One clock tick of 100 ns. Four calls totalling 0.0003 ms average 0.000075 and fall below it.
constexpr double kMinMillisecondsPerCall = 0.0001;

// tinyxml2's indented printer with the indentation capped, written a run of spaces at a time,
// into a file that replaces the report only once it is complete.
class ReportPrinter : public tinyxml2::XMLPrinter {
 public:
  explicit ReportPrinter(os::ReplacingFile& file) : tinyxml2::XMLPrinter(nullptr, false, 0), file_(file) {}

 protected:
  // vsnprintf returns the length without the terminator, so up to 255 characters go out from the
  // stack buffer; longer text is formatted again at its exact size.
  void Print(const char* format, ...) override {
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof text) {
      Write(text, static_cast<size_t>(n));
      return;
    }
    std::string longer(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up the argument list, so it has to be started afresh.
    va_start(args, format);
    std::vsnprintf(longer.data(), longer.size(), format, args);
    va_end(args);
    Write(longer.data(), static_cast<size_t>(n));
  }
  void Write(const char* data, size_t size) override { file_.Write(data, size); }
  void Putc(char ch) override { file_.Write(&ch, 1); }

  void PrintSpace(int depth) override {
    static const char kSpaces[] = "                                                                ";  // 64
    size_t remaining = static_cast<size_t>(std::clamp(depth, 0, kMaxIndentDepth)) * 4;
    while (remaining > 0) {
      // The array's size includes its terminator, which must not reach the file. An indent of 80
      // spaces goes out as 64 and then 16.
      const size_t n = std::min(remaining, sizeof kSpaces - 1);
      Write(kSpaces, n);
      remaining -= n;
    }
  }

 private:
  os::ReplacingFile& file_;
};

void OpenRecord(ReportPrinter& printer, const char* name, const CallRecord& record) {
  printer.OpenElement("Record");
  printer.PushAttribute("FunName", name);
  printer.PushAttribute("AccTime", record.AccTime);
  printer.PushAttribute("ExeCount", static_cast<int64_t>(record.ExeCount));  // "%lld"
}

// A record whose Record and Children elements are both open, and the child slot to look at next.
struct Frame {
  const CallRecord* record;
  u32 nextSlot;
};

}  // namespace

// Returns a pointer into either name or scratch, so the result lasts only while both stay
// unchanged. Printable ASCII takes the path without a copy; markup characters pass through, as the
// printer escapes them.
const char* XmlSafeName(const std::string& name, std::string& scratch) {
  bool plain = true;
  for (const char c : name) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) {
      plain = false;
      break;
    }
  }
  if (plain) return name.c_str();
  scratch.clear();
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const auto* end = p + name.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      if (b >= 0x20 || b == 0x09 || b == 0x0A || b == 0x0D) {
        scratch.push_back(static_cast<char>(b));
      } else {
        scratch.append(kReplacement, 3);
      }
      ++p;
      continue;
    }
    // A multi-byte sequence: its length and the smallest code point it may hold.
    size_t length = 0;
    u32 code = 0;
    u32 least = 0;
    // C3 A9 starts with code 3 and ends as 0xE9. Stray continuation bytes, C0, C1 and F5 upwards
    // match no case, keep length 0 and are replaced singly.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2, code = b & 0x1Fu, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3, code = b & 0x0Fu, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4, code = b & 0x07u, least = 0x10000;
    }
    size_t taken = 1;
    bool valid = length != 0;
    while (valid && taken < length) {
      if (p + taken >= end || (p[taken] & 0xC0u) != 0x80u) {
        valid = false;
        break;
      }
      code = (code << 6) | (p[taken] & 0x3Fu);
      ++taken;
    }
    // Overlong forms, surrogates, code points past U+10FFFF and U+FFFE/U+FFFF are not XML
    // characters; an invalid sequence is replaced as a whole up to its first bad byte.
    if (valid) valid = code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) && code != 0xFFFE &&
                       code != 0xFFFF;
    if (valid) {
      scratch.append(reinterpret_cast<const char*>(p), length);
    } else {
      scratch.append(kReplacement, 3);
    }
    // The byte that broke a sequence is not consumed: E2 82 41 gives one replacement character,
    // then 41 is read afresh as 'A'.
    p += taken;
  }
  return scratch.c_str();
}

bool IsReported(const CallRecord& record) {
  // The count is tested first, which keeps a record without completed calls from dividing by zero.
  return record.ExeCount != 0 && record.AccTime / static_cast<double>(record.ExeCount) >= kMinMillisecondsPerCall;
}

int WriteProfileReport(const CallRecord& root, const FunctionNames& names, const char* fileName) {
  if (!fileName) return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
  os::ReplacingFile file;
  if (!file.Open(fileName)) return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;

  ReportPrinter printer(file);
  printer.PushDeclaration("xml version=\"1.0\" encoding=\"UTF-8\"");
  OpenRecord(printer, ".root", root);

  std::vector<Frame> stack;
  // Tests for any children, reported or not, so a Children element can end up empty.
  if (root.children.empty()) {
    printer.CloseElement();
  } else {
    printer.OpenElement("Children");
    stack.push_back(Frame{&root, 0});
  }
  char idText[16];
  std::string cleanName;
  while (!stack.empty() && !file.failed()) {
    Frame& top = stack.back();
    const ChildTable& children = top.record->children;
    const CallRecord* child = nullptr;
    while (top.nextSlot < children.slotCount() && !child) child = children.recordAt(top.nextSlot++);
    // The table is exhausted: close the two elements this frame stands for and resume its parent
    // at the saved slot.
    if (!child) {
      printer.CloseElement();  // Children
      printer.CloseElement();  // Record
      stack.pop_back();
      continue;
    }
    // Skips the whole subtree, even where a descendant would pass the test itself.
    if (!IsReported(*child)) continue;
    const char* name;
    auto named = names.find(child->id);
    if (named != names.end()) {
      name = XmlSafeName(named->second, cleanName);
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
  // An exception (out of memory) abandons the temporary on the way out, like a failed write.
  return file.Commit() ? tinyxml2::XML_SUCCESS : tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
}

}  // namespace quillmark
