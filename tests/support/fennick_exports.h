#pragma once
// The login library's interface reached through its exports, by their demangled names, the
// way a game module's loader would bind them.
#include <string>

#include "fennick/login/orsklogin.h"
#include "tests/support/library_under_test.h"

namespace testsupport {

struct FennickExports {
  using StringRef = const Nimbra::ORSK::String&;
  void (*AutoLogin)() = nullptr;
  void (*Login)(StringRef channel, StringRef permissions, StringRef subChannel, StringRef extraJson) = nullptr;
  void (*Logout)(StringRef channel, StringRef extraJson, bool channelOnly) = nullptr;
  bool (*GetLoginRet)(Nimbra::ORSK::ORSKLoginRet& out) = nullptr;
  void (*SetLoginObserver)(Nimbra::ORSK::ORSKLoginObserver* observer) = nullptr;
  bool (*SwitchUser)(bool flag) = nullptr;
  void (*UnInstall)() = nullptr;

  // Binds every member; false (with missing naming the first absent one) when one is not there.
  bool Bind(const LibraryUnderTest& library, std::string* missing = nullptr);
};

}  // namespace testsupport
