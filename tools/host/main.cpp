// Demo host: loads each library the way the engine and the managed game do and drives it.
// Usage: host [--lib-dir DIR] [demo names...]
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/os/dynamic_library.h"
#include "tools/host/host.h"

namespace host {

namespace {
struct Demo {
  const char* name;
  int order;
  DemoFunction run;
};
// The list is a function-local static because DemoRegistration objects may be constructed during
// static initialisation, whose order between source files is unspecified; the first call creates
// the vector, whichever file makes it.
std::vector<Demo>& Demos() {
  static std::vector<Demo> demos;
  return demos;
}
}  // namespace

// Only the pointer to the name is kept, so the string must outlive the run, as a literal does.
DemoRegistration::DemoRegistration(const char* name, int order, DemoFunction run) {
  Demos().push_back({name, order, run});
}

std::string HostContext::LibraryPath(const std::string& name) const {
  return libDir + os::SharedLibraryFileName(name);
}

bool Check(bool ok, const char* what) {
  std::printf("  [%s] %s\n", ok ? "ok" : "FAILED", what);
  return ok;
}

}  // namespace host

int main(int argc, char** argv) {
  using namespace host;
  HostContext ctx;
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    // A trailing --lib-dir with no value falls through to the demo names.
    if (!std::strcmp(argv[i], "--lib-dir") && i + 1 < argc) {
      ctx.libDir = argv[++i];
      // LibraryPath joins directory and file name by plain concatenation, so the slash has to be
      // there.
      if (!ctx.libDir.empty() && ctx.libDir.back() != '/') ctx.libDir += '/';
    } else {
      wanted.emplace_back(argv[i]);
    }
  }
  if (ctx.libDir.empty()) ctx.libDir = os::ModuleDirectoryOf(reinterpret_cast<void*>(&main)) + "../lib/";

  char tmpl[] = "/tmp/corvane-host-XXXXXX";
  // mkdtemp overwrites the X's in place, which is why tmpl is a writable array.
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  ctx.tempDir = std::string(tmpl) + "/";
  // Pictures and other results for a person go beside the build's binaries and outlive the run.
  ctx.outputDir =
      std::filesystem::absolute(os::ModuleDirectoryOf(reinterpret_cast<void*>(&main)) + "../demo/").lexically_normal().string();
  std::error_code made;
  std::filesystem::create_directories(ctx.outputDir, made);

  auto& demos = Demos();
  // Demos of equal order keep the order in which they registered.
  std::stable_sort(demos.begin(), demos.end(), [](const Demo& a, const Demo& b) { return a.order < b.order; });
  int failures = 0, ran = 0;
  for (const Demo& d : demos) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), d.name) == wanted.end()) continue;
    std::printf("== %s ==\n", d.name);
    // Flushed so that the heading is already out if the demo crashes.
    std::fflush(stdout);
    int rc = d.run(ctx);
    std::printf("== %s: %s ==\n\n", d.name, rc == 0 ? "passed" : "FAILED");
    std::fflush(stdout);
    failures += rc != 0;
    ++ran;
  }
  std::error_code ec;
  std::filesystem::remove_all(ctx.tempDir, ec);
  std::printf("%d demo(s) ran, %d failed\n", ran, failures);
  // A run that matched no demo also exits with 1, so a single mistyped name does not pass.
  return failures == 0 && ran > 0 ? 0 : 1;
}
