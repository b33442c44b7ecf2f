#pragma once
// Stand-in controls of the fake Chirrup login library (libquiblogin.so), exported C functions
// found by name in the same loaded library as the login library.
//
// The library's five functions:
//   int32_t quiblogin_init(void* const* table, const char* logDirectory)
//   int32_t quiblogin_uninit()
//   int32_t quiblogin_req_qrcode(const char* appId, uint64_t appIdLength, const char* preCode,
//                                uint64_t preCodeLength, const char* scope, uint64_t scopeLength)
//   int32_t quiblogin_req_client_tmp_token()
//   int32_t quiblogin_req_logout()
// The table holds ten pointer-sized slots; the library calls back through slots 1 (QR code),
// 2 (login), 4 (login record), 7 (kick-out) and 9 (account state exception), on its own thread
// named "QuibCallback", reading each slot from the caller's table at the moment it calls.
// Texts handed to the callbacks are not zero-terminated where their length ends: the bytes of
// kFakeChirrupTail follow them, so a reader that ignores the length reads them too.
// Expiry ticks are milliseconds of the monotonic counter of platform/os (os::ReadCounter).
//
// Record lines (FakeChirrup_Calls): init log=<directory quoted> slots=<non-null slot numbers,
// comma-separated>, uninit, req_qrcode appId=<q> preCode=<q> scope=<q>, req_client_tmp_token,
// req_logout. Request texts are read by their lengths only.
// Delivery lines (FakeChirrup_Deliveries): qrcode_resp, login_resp, client_tmp_token_resp,
// on_kickout, on_user_state_exception, or "slot <n> is null" when the table has no callback there,
// or "no table" when the library is not initialised.
#include <cstdint>

inline constexpr const char kFakeChirrupTail[] = "<past the length>";

// The requests, as triggers of callbacks and keys of scripted results.
enum FakeChirrupTrigger : int32_t {
  FakeChirrup_Now = 0,
  FakeChirrup_ReqQrcode = 1,
  FakeChirrup_ReqClientTmpToken = 2,
  FakeChirrup_ReqLogout = 3,
};

// The two slots of login-shaped callbacks.
enum FakeChirrupLoginSlot : int32_t {
  FakeChirrup_LoginResp = 2,
  FakeChirrup_ClientTmpTokenResp = 4,
};

extern "C" {
// Forgets the script and the records; pending callbacks are dropped. Initialisation stays.
using FakeChirrup_ResetFn = void (*)();
// The result of the call-th call (1-based since Reset) of a request; call 0: every call not
// given one of its own. Unscripted requests answer 0.
using FakeChirrup_SetRequestResultFn = void (*)(int32_t request, int32_t call, int32_t result);
// Callbacks sent after the call-th call of trigger's request (FakeChirrup_Now: at once).
// expiresInMs gives the expiry tick count as now + expiresInMs.
using FakeChirrup_QueueQrCodeFn = void (*)(int32_t trigger, int32_t call, int32_t errType,
                                           int32_t errCode, const char* url, uint64_t timeout,
                                           int64_t expiresInMs);
using FakeChirrup_QueueLoginFn = void (*)(int32_t trigger, int32_t call, int32_t slot,
                                          int32_t errType, int32_t errCode, const char* ctt,
                                          const char* openid, const char* sessionKey,
                                          uint32_t cttTimeout, int64_t expiresInMs);
using FakeChirrup_QueueKickoutFn = void (*)(int32_t trigger, int32_t call, int32_t code);
using FakeChirrup_QueueStateExceptionFn = void (*)(int32_t trigger, int32_t call);
using FakeChirrup_WaitIdleFn = int32_t (*)(uint32_t timeoutMs);
using FakeChirrup_CallsFn = uint64_t (*)(char* buffer, uint64_t size);
using FakeChirrup_DeliveriesFn = uint64_t (*)(char* buffer, uint64_t size);
// 1 between quiblogin_init and quiblogin_uninit.
using FakeChirrup_InitialisedFn = int32_t (*)();
}
