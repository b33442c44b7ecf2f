#pragma once
// The demo host's registry of demos. A demo loads its library with the dynamic loader, drives
// its main job through the exports, prints what it did and returns 0 when every check held.
#include <cstdio>
#include <string>

namespace host {

struct HostContext {
  std::string libDir;   // where the built shared libraries are, with a trailing '/'
  std::string tempDir;  // a scratch directory of this run, with a trailing '/'
  std::string outputDir;  // where demos leave files for a person to look at, with a trailing '/'
  std::string LibraryPath(const std::string& name) const;
};

using DemoFunction = int (*)(const HostContext&);

struct DemoRegistration {
  DemoRegistration(const char* name, int order, DemoFunction run);
};

// Prints one check; returns ok so a demo can count failures.
bool Check(bool ok, const char* what);

}  // namespace host

#define HOST_CONCAT_INNER(a, b) a##b
#define HOST_CONCAT(a, b) HOST_CONCAT_INNER(a, b)
// HOST_DEMO("name", order, function): demos run in ascending order.
#define HOST_DEMO(name, order, fn) \
  static const ::host::DemoRegistration HOST_CONCAT(host_demo_, __LINE__)(name, order, fn)
