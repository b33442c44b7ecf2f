// The fake Chirrup login library: five C functions and a callback thread of its own.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/loginsdk/chirrup/chirrup_controls.h"
#include "platform/loginsdk/common/call_record.h"
#include "platform/loginsdk/common/delivery_thread.h"
#include "platform/loginsdk/common/export.h"
#include "platform/os/clock.h"

namespace {

using QrcodeResp = void (*)(i32 errType, i32 errCode, const char* url, i64 urlLength, u64 timeout,
                            i64 expiryTick);
using LoginResp = void (*)(i32 errType, i32 errCode, const char* ctt, i64 cttLength, const char* openid,
                           i64 openidLength, const char* sessionKey, i64 sessionKeyLength, u32 cttTimeout,
                           i64 expiryTick);
using KickoutResp = void (*)(i32 code);
using StateException = void (*)();

constexpr int kTableSlots = 10;

struct Callback {
  i32 trigger = 0;
  i32 call = 0;
  i32 slot = 0;  // 1, 2, 4, 7 or 9
  i32 errType = 0;
  i32 errCode = 0;
  std::string text1;  // URL or ctt
  std::string text2;  // openid
  std::string text3;  // session key
  u64 timeout = 0;
  i64 expiresInMs = 0;
};

Callback Make(i32 trigger, i32 call, i32 slot) {
  Callback c;
  c.trigger = trigger;
  c.call = call;
  c.slot = slot;
  return c;
}

struct Fake {
  std::mutex mutex;
  loginsdk::CallRecord calls;
  loginsdk::CallRecord deliveries;
  std::map<std::pair<i32, i32>, i32> results;
  std::map<i32, i32> callCounts;
  std::vector<Callback> script;
  void* const* table = nullptr;
  loginsdk::DeliveryThread thread{"QuibCallback"};
};

Fake& F() {
  static Fake fake;
  return fake;
}

i64 NowTicks() { return static_cast<i64>(os::ReadCounter() / (os::CounterFrequency() / 1000)); }

// A text followed by bytes that are not part of it, then a zero.
std::string WithTail(const std::string& text) { return text + kFakeChirrupTail; }

std::string ByLength(const char* text, u64 length) {
  if (!text) return length ? "<null>" : "";
  return std::string(text, length);
}

void Deliver(const Callback& c) {
  void* slot = nullptr;
  {
    std::lock_guard<std::mutex> lock(F().mutex);
    if (!F().table) {
      F().deliveries.Add("no table");
      return;
    }
    slot = F().table[c.slot];
  }
  if (!slot) {
    F().deliveries.Add("slot " + std::to_string(c.slot) + " is null");
    return;
  }
  const i64 expiry = NowTicks() + c.expiresInMs;
  switch (c.slot) {
    case 1: {
      F().deliveries.Add("qrcode_resp");
      const std::string url = WithTail(c.text1);
      reinterpret_cast<QrcodeResp>(slot)(c.errType, c.errCode, url.c_str(), static_cast<i64>(c.text1.size()),
                                         c.timeout, expiry);
      break;
    }
    case 2:
    case 4: {
      F().deliveries.Add(c.slot == 2 ? "login_resp" : "client_tmp_token_resp");
      const std::string ctt = WithTail(c.text1), openid = WithTail(c.text2), key = WithTail(c.text3);
      reinterpret_cast<LoginResp>(slot)(c.errType, c.errCode, ctt.c_str(), static_cast<i64>(c.text1.size()),
                                        openid.c_str(), static_cast<i64>(c.text2.size()), key.c_str(),
                                        static_cast<i64>(c.text3.size()), static_cast<u32>(c.timeout), expiry);
      break;
    }
    case 7:
      F().deliveries.Add("on_kickout");
      reinterpret_cast<KickoutResp>(slot)(c.errCode);
      break;
    case 9:
      F().deliveries.Add("on_user_state_exception");
      reinterpret_cast<StateException>(slot)();
      break;
    default:
      break;
  }
}

void Post(const Callback& c) {
  F().thread.Post(nullptr, [c] { Deliver(c); });
}

void Queue(Callback c) {
  if (c.trigger == FakeChirrup_Now) {
    Post(c);
    return;
  }
  std::lock_guard<std::mutex> lock(F().mutex);
  F().script.push_back(std::move(c));
}

// Counts a request, sends the callbacks due on it and gives its scripted result.
i32 Request(i32 request, std::string line) {
  F().calls.Add(std::move(line));
  std::vector<Callback> due;
  i32 result = 0;
  {
    std::lock_guard<std::mutex> lock(F().mutex);
    const i32 n = ++F().callCounts[request];
    auto it = F().results.find({request, n});
    if (it == F().results.end()) it = F().results.find({request, 0});
    if (it != F().results.end()) result = it->second;
    auto& all = F().script;
    for (auto s = all.begin(); s != all.end();) {
      if (s->trigger == request && s->call == n) {
        due.push_back(*s);
        s = all.erase(s);
      } else {
        ++s;
      }
    }
  }
  for (const auto& c : due) Post(c);
  return result;
}

}  // namespace

LOGINSDK_EXPORT int32_t quiblogin_init(void* const* table, const char* logDirectory) {
  try {
    std::string slots;
    if (table) {
      for (int i = 0; i < kTableSlots; ++i) {
        if (!table[i]) continue;
        if (!slots.empty()) slots += ',';
        slots += std::to_string(i);
      }
    }
    F().calls.Add("init log=" + loginsdk::Quoted(logDirectory ? logDirectory : "") + " slots=" + slots);
    std::lock_guard<std::mutex> lock(F().mutex);
    F().table = table;
    return table ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

LOGINSDK_EXPORT int32_t quiblogin_uninit() {
  try {
    F().calls.Add("uninit");
    // Nothing reaches the table after this returns: later deliveries find no table, pending
    // ones are dropped and a running one is waited for.
    {
      std::lock_guard<std::mutex> lock(F().mutex);
      F().table = nullptr;
    }
    F().thread.Cancel(nullptr);
    return 0;
  } catch (...) {
    return -1;
  }
}

LOGINSDK_EXPORT int32_t quiblogin_req_qrcode(const char* appId, uint64_t appIdLength, const char* preCode,
                                             uint64_t preCodeLength, const char* scope, uint64_t scopeLength) {
  try {
    return Request(FakeChirrup_ReqQrcode,
                   "req_qrcode appId=" + loginsdk::Quoted(ByLength(appId, appIdLength)) +
                       " preCode=" + loginsdk::Quoted(ByLength(preCode, preCodeLength)) +
                       " scope=" + loginsdk::Quoted(ByLength(scope, scopeLength)));
  } catch (...) {
    return -1;
  }
}

LOGINSDK_EXPORT int32_t quiblogin_req_client_tmp_token() {
  try {
    return Request(FakeChirrup_ReqClientTmpToken, "req_client_tmp_token");
  } catch (...) {
    return -1;
  }
}

LOGINSDK_EXPORT int32_t quiblogin_req_logout() {
  try {
    return Request(FakeChirrup_ReqLogout, "req_logout");
  } catch (...) {
    return -1;
  }
}

// --- stand-in controls ---

LOGINSDK_EXPORT void FakeChirrup_Reset() {
  try {
    F().thread.Cancel(nullptr);
    std::lock_guard<std::mutex> lock(F().mutex);
    F().results.clear();
    F().callCounts.clear();
    F().script.clear();
    F().calls.Clear();
    F().deliveries.Clear();
  } catch (...) {
  }
}

LOGINSDK_EXPORT void FakeChirrup_SetRequestResult(int32_t request, int32_t call, int32_t result) {
  try {
    std::lock_guard<std::mutex> lock(F().mutex);
    F().results[{request, call}] = result;
  } catch (...) {
  }
}

LOGINSDK_EXPORT void FakeChirrup_QueueQrCode(int32_t trigger, int32_t call, int32_t errType, int32_t errCode,
                                             const char* url, uint64_t timeout, int64_t expiresInMs) {
  try {
    Callback c = Make(trigger, call, 1);
    c.errType = errType;
    c.errCode = errCode;
    c.text1 = url ? url : "";
    c.timeout = timeout;
    c.expiresInMs = expiresInMs;
    Queue(std::move(c));
  } catch (...) {
  }
}

LOGINSDK_EXPORT void FakeChirrup_QueueLogin(int32_t trigger, int32_t call, int32_t slot, int32_t errType,
                                            int32_t errCode, const char* ctt, const char* openid,
                                            const char* sessionKey, uint32_t cttTimeout, int64_t expiresInMs) {
  if (slot != FakeChirrup_LoginResp && slot != FakeChirrup_ClientTmpTokenResp) return;
  try {
    Callback c = Make(trigger, call, slot);
    c.errType = errType;
    c.errCode = errCode;
    c.text1 = ctt ? ctt : "";
    c.text2 = openid ? openid : "";
    c.text3 = sessionKey ? sessionKey : "";
    c.timeout = cttTimeout;
    c.expiresInMs = expiresInMs;
    Queue(std::move(c));
  } catch (...) {
  }
}

LOGINSDK_EXPORT void FakeChirrup_QueueKickout(int32_t trigger, int32_t call, int32_t code) {
  try {
    Callback c = Make(trigger, call, 7);
    c.errCode = code;
    Queue(std::move(c));
  } catch (...) {
  }
}

LOGINSDK_EXPORT void FakeChirrup_QueueStateException(int32_t trigger, int32_t call) {
  try {
    Queue(Make(trigger, call, 9));
  } catch (...) {
  }
}

LOGINSDK_EXPORT int32_t FakeChirrup_WaitIdle(uint32_t timeoutMs) {
  try {
    return F().thread.WaitIdle(timeoutMs) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

LOGINSDK_EXPORT uint64_t FakeChirrup_Calls(char* buffer, uint64_t size) {
  try {
    return F().calls.Export(buffer, size);
  } catch (...) {
    return 0;
  }
}

LOGINSDK_EXPORT uint64_t FakeChirrup_Deliveries(char* buffer, uint64_t size) {
  try {
    return F().deliveries.Export(buffer, size);
  } catch (...) {
    return 0;
  }
}

LOGINSDK_EXPORT int32_t FakeChirrup_Initialised() {
  std::lock_guard<std::mutex> lock(F().mutex);
  return F().table ? 1 : 0;
}
