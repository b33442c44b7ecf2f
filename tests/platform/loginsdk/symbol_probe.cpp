// C++ exports to find by their demangled names: static members, one of them overloaded.
#include <string>

#define PROBE_EXPORT __attribute__((visibility("default")))

namespace probe {

struct PROBE_EXPORT Text {
  const char* data;
  unsigned length;
};

class PROBE_EXPORT Api {
 public:
  static int Twice(int value);
  static int Twice(const Text& text);
  static int Count(const Text& text, bool trim);
  static int calls;
};

int Api::calls = 0;
int Api::Twice(int value) {
  ++calls;
  return value * 2;
}
int Api::Twice(const Text& text) {
  ++calls;
  return static_cast<int>(text.length) * 2;
}
int Api::Count(const Text& text, bool trim) {
  ++calls;
  return static_cast<int>(text.length) - (trim ? 1 : 0);
}

}  // namespace probe

extern "C" PROBE_EXPORT int ProbePlain() { return 7; }
