/*
 * Fills a table of function pointers by looking up members of one class by qualified name, without
 * parameters, so an overloaded member would count as missing.
 */
#include "tests/support/fennick_exports.h"

namespace testsupport {

namespace {
template <typename F>
bool BindOne(const LibraryUnderTest& library, F& slot, const char* member, std::string* missing) {
  // The slot is overwritten even when the lookup fails, so no pointer from an earlier library
  // survives.
  slot = library.GetDemangled<F>(std::string("Nimbra::ORSK::ORSKLogin::") + member);
  if (!slot && missing && missing->empty()) *missing = member;
  return slot != nullptr;
}
}  // namespace

bool FennickExports::Bind(const LibraryUnderTest& library, std::string* missing) {
  // The &= does not short-circuit, so the remaining slots are still bound after a miss.
  bool ok = true;
  ok &= BindOne(library, AutoLogin, "AutoLogin", missing);
  ok &= BindOne(library, Login, "Login", missing);
  ok &= BindOne(library, Logout, "Logout", missing);
  ok &= BindOne(library, GetLoginRet, "GetLoginRet", missing);
  ok &= BindOne(library, SetLoginObserver, "SetLoginObserver", missing);
  ok &= BindOne(library, SwitchUser, "SwitchUser", missing);
  ok &= BindOne(library, UnInstall, "UnInstall", missing);
  return ok;
}

}  // namespace testsupport
