#pragma once
// Sequence ids of the interface's calls, the installation's UUID, result-code message texts,
// the device-information JSON and the parameters that Logout keeps under a seqID.
#include <string>

#include "common/base/types.h"
#include "platform/os/guid.h"

namespace Nimbra::ORSK {

class ORSK {
 public:
  static void CheckSequenceKeys();
  // gameId-UUID-seconds-counter; the counter restarts at 1 after 420000000.
  static std::string CreateSequenceId();
  // The installation's UUID ("%08X-%04X-%04x-%02X%02X-..."), made once; empty when the system
  // gave no GUID (the next call asks again).
  static std::string GetUUID();

  // Tests only.
  using GuidSource = bool (*)(os::Guid&);
  using SecondsSource = i64 (*)();
  static void SetGuidSourceForTesting(GuidSource source);
  static void SetSecondsSourceForTesting(SecondsSource source);
  static void SetSequenceCounterForTesting(u32 counter);
};

class ORSKUtils {
 public:
  static std::string GetRetMsg(int retCode);
  static std::string GetDeviceInfo();
  static std::string GetCachedParams(const std::string& seqID);
  // Logout keeps its parameter text under its seqID until the answer comes.
  static void CacheParams(const std::string& seqID, const std::string& params);
  static void EraseCachedParams(const std::string& seqID);
};

std::string Int32ToString(i32 value);
std::string UInt32ToString(u32 value);

// Formats a GUID as the UUID text: the third group in lower-case hex, all others upper-case.
std::string FormatUUID(const os::Guid& guid);

}  // namespace Nimbra::ORSK
