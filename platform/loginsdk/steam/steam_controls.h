#pragma once
// Stand-in controls of the fake Steam API library (libsteam_api64.so). The library's eight
// functions answer synchronously on the caller's thread:
//   bool SteamAPI_IsSteamRunning()
//   bool SteamAPI_RestartAppIfNecessary(uint32_t appId)
//   bool SteamAPI_Init()
//   void* SteamAPI_SteamUser_v020()
//   uint64_t SteamAPI_ISteamUser_GetSteamID(void* user)
//   uint32_t SteamAPI_ISteamUser_GetAuthSessionTicket(void* user, void* buffer, int32_t maxBytes,
//                                                     uint32_t* size)
//   void SteamAPI_ISteamUser_CancelAuthTicket(void* user, uint32_t handle)
//   void SteamAPI_Shutdown()
// GetAuthSessionTicket writes at most maxBytes bytes of the ticket and reports the scripted size
// (which may be larger, as a misbehaving library's would).
//
// Record lines (FakeSteam_Calls): IsSteamRunning, RestartAppIfNecessary <appId>, Init,
// SteamUser_v020, GetSteamID, GetAuthSessionTicket max=<maxBytes> size=<*size on entry>
// zeroed=<0|1, whether the first maxBytes bytes were zero>, CancelAuthTicket <handle>, Shutdown.
// A user pointer other than the one SteamUser_v020 handed out adds " foreign-user".
#include <cstdint>

extern "C" {
// Back to the defaults: running, no restart, Init succeeds, a user, Steam ID
// 76561197960287930, the four ticket bytes 01 23 AB EF reported as 4 with handle 1.
using FakeSteam_ResetFn = void (*)();
using FakeSteam_SetRunningFn = void (*)(int32_t running);
using FakeSteam_SetRestartNeededFn = void (*)(int32_t restart);
using FakeSteam_SetInitResultFn = void (*)(int32_t ok);
// 0: SteamUser_v020 gives null.
using FakeSteam_SetUserAvailableFn = void (*)(int32_t available);
using FakeSteam_SetSteamIDFn = void (*)(uint64_t id);
// The ticket's bytes, the size reported for them and the handle (0: invalid).
using FakeSteam_SetTicketFn = void (*)(const uint8_t* bytes, uint32_t length, uint32_t reportedSize,
                                       uint32_t handle);
using FakeSteam_CallsFn = uint64_t (*)(char* buffer, uint64_t size);
}
