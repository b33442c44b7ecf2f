// The fake Steam API library: the eight flat functions, answered from a script.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/loginsdk/common/call_record.h"
#include "platform/loginsdk/common/export.h"
#include "platform/loginsdk/steam/steam_controls.h"

namespace {

// The scripted answers. The member initialisers are the defaults, so a fresh Script{} is all that
// a reset needs. The ticket and reportedSize are separate on purpose: a test can report 100 bytes
// while only 4 exist.
struct Script {
  bool running = true;
  bool restart = false;
  bool init = true;
  bool user = true;
  u64 steamId = 76561197960287930ull;
  std::vector<u8> ticket = {0x01, 0x23, 0xAB, 0xEF};
  u32 reportedSize = 4;
  u32 handle = 1;
};

// The whole state of the fake. The mutex covers script alone; calls is used without holding it.
// userObject sits outside script, so a reset leaves the handed-out address unchanged.
struct Fake {
  std::mutex mutex;
  Script script;
  loginsdk::CallRecord calls;
  int userObject = 0;  // its address is the ISteamUser handed out
};

// Built on the first call from any export and shared by all of them, so a control may run before
// the first API call.
Fake& F() {
  static Fake fake;
  return fake;
}

// Compares addresses only and never dereferences user. Null counts as foreign too, even when the
// script withheld the user.
std::string UserNote(void* user) { return user == &F().userObject ? "" : " foreign-user"; }

}  // namespace

LOGINSDK_EXPORT bool SteamAPI_IsSteamRunning() {
  try {
    F().calls.Add("IsSteamRunning");
    std::lock_guard<std::mutex> lock(F().mutex);
    return F().script.running;
  } catch (...) {
    // An exception must not cross the exported C-style boundary, so a failure to record the call
    // turns into a negative answer.
    return false;
  }
}

LOGINSDK_EXPORT bool SteamAPI_RestartAppIfNecessary(uint32_t appId) {
  try {
    F().calls.Add("RestartAppIfNecessary " + std::to_string(appId));
    std::lock_guard<std::mutex> lock(F().mutex);
    return F().script.restart;
  } catch (...) {
    return false;
  }
}

LOGINSDK_EXPORT bool SteamAPI_Init() {
  try {
    F().calls.Add("Init");
    std::lock_guard<std::mutex> lock(F().mutex);
    return F().script.init;
  } catch (...) {
    return false;
  }
}

LOGINSDK_EXPORT void* SteamAPI_SteamUser_v020() {
  try {
    F().calls.Add("SteamUser_v020");
    std::lock_guard<std::mutex> lock(F().mutex);
    // The address of userObject serves as an opaque token; its int value carries no meaning.
    return F().script.user ? &F().userObject : nullptr;
  } catch (...) {
    return nullptr;
  }
}

LOGINSDK_EXPORT uint64_t SteamAPI_ISteamUser_GetSteamID(void* user) {
  try {
    F().calls.Add("GetSteamID" + UserNote(user));
    std::lock_guard<std::mutex> lock(F().mutex);
    return F().script.steamId;
  } catch (...) {
    return 0;
  }
}

LOGINSDK_EXPORT uint32_t SteamAPI_ISteamUser_GetAuthSessionTicket(void* user, void* buffer, int32_t maxBytes,
                                                                  uint32_t* size) {
  try {
    bool zeroed = true;
    // The buffer has to be scanned before the copy below, which would overwrite what the caller
    // passed in. A null buffer or a maxBytes of 0 or less has nothing to scan and is recorded as
    // zeroed=1.
    if (buffer && maxBytes > 0) {
      const auto* bytes = static_cast<const u8*>(buffer);
      for (int32_t i = 0; i < maxBytes; ++i) zeroed = zeroed && bytes[i] == 0;
    }
    // *size is read here for its value on entry; further down it is replaced by the scripted size.
    F().calls.Add("GetAuthSessionTicket max=" + std::to_string(maxBytes) +
                  " size=" + (size ? std::to_string(*size) : std::string("null")) +
                  " zeroed=" + (zeroed ? "1" : "0") + UserNote(user));
    std::lock_guard<std::mutex> lock(F().mutex);
    const Script& s = F().script;
    if (buffer && maxBytes > 0) {
      // The maxBytes > 0 check above keeps a negative value from becoming a huge size_t. With the
      // default 4-byte ticket and maxBytes 2, two bytes are copied, yet the reported size is still
      // 4.
      const size_t n = s.ticket.size() < size_t(maxBytes) ? s.ticket.size() : size_t(maxBytes);
      if (n) std::memcpy(buffer, s.ticket.data(), n);
    }
    if (size) *size = s.reportedSize;
    return s.handle;
  } catch (...) {
    return 0;
  }
}

LOGINSDK_EXPORT void SteamAPI_ISteamUser_CancelAuthTicket(void* user, uint32_t handle) {
  try {
    // The handle is recorded as given and not compared with the scripted one.
    F().calls.Add("CancelAuthTicket " + std::to_string(handle) + UserNote(user));
  } catch (...) {
  }
}

LOGINSDK_EXPORT void SteamAPI_Shutdown() {
  try {
    // Leaves the script alone, so later calls are answered as before.
    F().calls.Add("Shutdown");
  } catch (...) {
  }
}

// --- stand-in controls ---

LOGINSDK_EXPORT void FakeSteam_Reset() {
  try {
    {
      // The inner block releases the mutex before the record is cleared.
      std::lock_guard<std::mutex> lock(F().mutex);
      F().script = Script{};
    }
    F().calls.Clear();
  } catch (...) {
  }
}

LOGINSDK_EXPORT void FakeSteam_SetRunning(int32_t running) {
  std::lock_guard<std::mutex> lock(F().mutex);
  F().script.running = running != 0;
}

LOGINSDK_EXPORT void FakeSteam_SetRestartNeeded(int32_t restart) {
  std::lock_guard<std::mutex> lock(F().mutex);
  F().script.restart = restart != 0;
}

LOGINSDK_EXPORT void FakeSteam_SetInitResult(int32_t ok) {
  std::lock_guard<std::mutex> lock(F().mutex);
  F().script.init = ok != 0;
}

LOGINSDK_EXPORT void FakeSteam_SetUserAvailable(int32_t available) {
  std::lock_guard<std::mutex> lock(F().mutex);
  F().script.user = available != 0;
}

LOGINSDK_EXPORT void FakeSteam_SetSteamID(uint64_t id) {
  std::lock_guard<std::mutex> lock(F().mutex);
  F().script.steamId = id;
}

LOGINSDK_EXPORT void FakeSteam_SetTicket(const uint8_t* bytes, uint32_t length, uint32_t reportedSize,
                                         uint32_t handle) {
  try {
    std::lock_guard<std::mutex> lock(F().mutex);
    // Null bytes give an empty ticket whatever length says, while the reported size and handle
    // still take effect. If the allocation throws, those two keep their earlier values.
    F().script.ticket.assign(bytes, bytes + (bytes ? length : 0));
    F().script.reportedSize = reportedSize;
    F().script.handle = handle;
  } catch (...) {
  }
}

LOGINSDK_EXPORT uint64_t FakeSteam_Calls(char* buffer, uint64_t size) {
  try {
    return F().calls.Export(buffer, size);
  } catch (...) {
    return 0;
  }
}
