#pragma once
// Stand-in controls of the fake Pyxo client SDK (libPyxoGlimmer.so): exported C functions a test
// or the demo finds by name in the same loaded library as the login library, to script what the
// SDK answers and to read what it was asked.
//
// The SDK is an in-process COM server: DllGetClassObject hands out a class factory whose
// CreateInstance makes SDK objects. The SDK and data objects are laid out by vtable position
// (see the step numbers below); a call on any other position is recorded as "Unexpected <n>"
// (or "Data.Unexpected <n>") and answers E_NOTIMPL. Each SDK object has one connection point
// for IGlimmerCallback; notifications reach the advised sinks on the SDK's own thread, named
// "PyxoNotify".
//
// Record lines (FakePyxo_Calls), one per call, in call order:
//   DllGetClassObject <clsid ok|other> <IClassFactory|other>, CreateInstance <IGlimmerSDK|other>,
//   FindConnectionPoint <IGlimmerCallback|other>, Advise <cookie>, Advise refused,
//   Unadvise <cookie>, CreateData, Initialize <params> <flags>, Uninitialize <p> <out>,
//   Terminate <a> <b>, GenerateSerialNumber <p> <out>, LoginByQRCode <p> <out>,
//   GetLocalLoginList <p> <out>, LoginByLocalLoginUser <p> <out>, RefreshClientTempKey <p> <out>,
//   Logout <p> <out>, Unexpected <n>, Data.Unexpected <n>, Data over-released, Sdk over-released.
// <params> is "null" or the object's properties in the order they were first set, e.g.
// {PreCode="abc" Size=300 bSaved=flag:1}; <out> is "null" or "out".
// Notification lines (FakePyxo_Notifications): "<code> 0x<hr of the sink, 8 hex digits>", one
// per sink reached; "<code> no sink" when nobody was advised.
#include <cstdint>

// The SDK object's positions, and three steps of the server that are not vtable slots.
enum FakePyxoStep : int32_t {
  FakePyxo_Initialize = 3,
  FakePyxo_Uninitialize = 4,
  FakePyxo_Terminate = 5,
  FakePyxo_GenerateSerialNumber = 6,
  FakePyxo_LoginByQRCode = 7,
  FakePyxo_GetLocalLoginList = 12,
  FakePyxo_LoginByLocalLoginUser = 13,
  FakePyxo_RefreshClientTempKey = 14,
  FakePyxo_Logout = 18,
  FakePyxo_CreateData = 19,
  FakePyxo_DllGetClassObject = 100,
  FakePyxo_CreateInstance = 101,
  FakePyxo_Advise = 102,
};

// Function types of the controls, for binding by name.
extern "C" {
// Forgets the script, the records and the call counts; pending notifications are dropped.
using FakePyxo_ResetFn = void (*)();
// The HRESULT of the call-th call (1-based, counted since Reset) of a step; call 0 sets the
// answer of every call not given one of its own. Unscripted calls succeed. Calls on an SDK
// object that is not initialised answer 0x8007139F whatever the script says (positions 6, 7,
// 12, 13 and 14).
using FakePyxo_SetMethodResultFn = void (*)(int32_t step, int32_t call, int32_t hr);
// The "result" text of the object GenerateSerialNumber hands out.
using FakePyxo_SetSerialNumberFn = void (*)(const char* serial);
// Data objects for notifications, with one reference for the caller.
using FakePyxo_NewDataFn = void* (*)();
using FakePyxo_ReleaseDataFn = void (*)(void* data);
using FakePyxo_DataSetTextFn = void (*)(void* data, const char* name, const char* value);
using FakePyxo_DataSetIntFn = void (*)(void* data, const char* name, int32_t value);
using FakePyxo_DataSetObjectFn = void (*)(void* data, const char* name, void* child);
using FakePyxo_DataAddItemFn = void (*)(void* data, void* child);
// A notification sent after the call-th successful call of step, to the sinks of the SDK
// object that was called. data may be null; it is held until sent.
using FakePyxo_QueueReactionFn = void (*)(int32_t step, int32_t call, int32_t code, void* data);
// A notification sent now (on the SDK's thread) to the sinks of every live SDK object.
using FakePyxo_PostNotifyFn = void (*)(int32_t code, void* data);
// 1 once no notification is pending or being delivered; 0 after timeoutMs.
using FakePyxo_WaitIdleFn = int32_t (*)(uint32_t timeoutMs);
// The records as text, one line each ended by '\n'; returns the full length (see CallRecord).
using FakePyxo_CallsFn = uint64_t (*)(char* buffer, uint64_t size);
using FakePyxo_NotificationsFn = uint64_t (*)(char* buffer, uint64_t size);
// SDK and data objects alive (those the test holds included), and sinks advised on them.
using FakePyxo_LiveObjectsFn = int32_t (*)();
using FakePyxo_SinkCountFn = int32_t (*)();
}
