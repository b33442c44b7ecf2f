#pragma once
// Our declaration of the Pyxo client SDK's COM interfaces, as the login library uses them.
// Every method sits at its vtable position (0 to 2 are IUnknown's): the numbers in the comments
// are those positions. Methods the library never calls are declared as ReservedN only to keep
// the positions of the later ones.
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

namespace PyxoGlimmerLib {

inline constexpr CLSID CLSID_GlimmerSDK = {0x7D41C0A2, 0x3E5B, 0x4F19, {0xA1, 0x6C, 0x52, 0x0E, 0x9B, 0x33, 0x84, 0x10}};
inline constexpr IID IID_IGlimmerSDK = {0x7D41C0A3, 0x3E5B, 0x4F19, {0xA1, 0x6C, 0x52, 0x0E, 0x9B, 0x33, 0x84, 0x10}};
inline constexpr IID IID_IGlimmerData = {0x7D41C0A4, 0x3E5B, 0x4F19, {0xA1, 0x6C, 0x52, 0x0E, 0x9B, 0x33, 0x84, 0x10}};
inline constexpr IID IID_IGlimmerCallback = {0x7D41C0A5, 0x3E5B, 0x4F19, {0xA1, 0x6C, 0x52, 0x0E, 0x9B, 0x33, 0x84, 0x10}};

// The SDK's answer when it has not been initialised: HRESULT_FROM_WIN32(ERROR_INVALID_STATE).
inline constexpr HRESULT GLIMMER_E_NOT_INITIALIZED = MakeHResult(0x8007139Fu);

// A property bag of named texts, integers, flags and objects, or a list of such bags.
struct IGlimmerData : IUnknown {
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT Reserved11() = 0;
  virtual HRESULT Reserved12() = 0;
  virtual HRESULT GetInt(BSTR name, i32* value) = 0;  // 13
  virtual HRESULT GetString(BSTR name, BSTR* value) = 0;  // 14
  virtual HRESULT Reserved15() = 0;
  virtual HRESULT Reserved16() = 0;
  virtual HRESULT Reserved17() = 0;
  virtual HRESULT Reserved18() = 0;
  virtual HRESULT Reserved19() = 0;
  virtual HRESULT Reserved20() = 0;
  virtual HRESULT Reserved21() = 0;
  virtual HRESULT GetCount(u32* count) = 0;  // 22
  virtual HRESULT Reserved23() = 0;
  virtual HRESULT Reserved24() = 0;
  virtual HRESULT Reserved25() = 0;
  virtual HRESULT Reserved26() = 0;
  virtual HRESULT Reserved27() = 0;
  virtual HRESULT Reserved28() = 0;
  virtual HRESULT SetBool(BSTR name, i32 value) = 0;  // 29
  virtual HRESULT Reserved30() = 0;
  virtual HRESULT Reserved31() = 0;
  virtual HRESULT Reserved32() = 0;
  virtual HRESULT Reserved33() = 0;
  virtual HRESULT Reserved34() = 0;
  virtual HRESULT SetInt(BSTR name, i32 value) = 0;  // 35
  virtual HRESULT SetString(BSTR name, BSTR value) = 0;  // 36
  virtual HRESULT Reserved37() = 0;
  virtual HRESULT Reserved38() = 0;
  virtual HRESULT Reserved39() = 0;
  virtual HRESULT Reserved40() = 0;
  virtual HRESULT Reserved41() = 0;
  virtual HRESULT Reserved42() = 0;
  virtual HRESULT Reserved43() = 0;
  virtual HRESULT Reserved44() = 0;
  virtual HRESULT Reserved45() = 0;
  virtual HRESULT Reserved46() = 0;
  virtual HRESULT Reserved47() = 0;
  virtual HRESULT GetData(BSTR name, IGlimmerData** value) = 0;  // 48
  virtual HRESULT Reserved49() = 0;
  virtual HRESULT Reserved50() = 0;
  virtual HRESULT Reserved51() = 0;
  virtual HRESULT Reserved52() = 0;
  virtual HRESULT Reserved53() = 0;
  virtual HRESULT Reserved54() = 0;
  virtual HRESULT Reserved55() = 0;
  virtual HRESULT Reserved56() = 0;
  virtual HRESULT Reserved57() = 0;
  virtual HRESULT Reserved58() = 0;
  virtual HRESULT Reserved59() = 0;
  virtual HRESULT Reserved60() = 0;
  virtual HRESULT Reserved61() = 0;
  virtual HRESULT GetItem(u32 index, IGlimmerData** item) = 0;  // 62
};

struct IGlimmerSDK : IUnknown {
  virtual HRESULT Initialize(IGlimmerData* params, i32 flags) = 0;  // 3
  virtual HRESULT Uninitialize(IGlimmerData* params, IGlimmerData** result) = 0;  // 4
  virtual HRESULT Terminate(i32 reserved1, i32 reserved2) = 0;  // 5
  virtual HRESULT GenerateSerialNumber(IGlimmerData* params, IGlimmerData** result) = 0;  // 6
  virtual HRESULT LoginByQRCode(IGlimmerData* params, IGlimmerData** result) = 0;  // 7
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT Reserved11() = 0;
  virtual HRESULT GetLocalLoginList(IGlimmerData* params, IGlimmerData** result) = 0;  // 12
  virtual HRESULT LoginByLocalLoginUser(IGlimmerData* params, IGlimmerData** result) = 0;  // 13
  virtual HRESULT RefreshClientTempKey(IGlimmerData* params, IGlimmerData** result) = 0;  // 14
  virtual HRESULT Reserved15() = 0;
  virtual HRESULT Reserved16() = 0;
  virtual HRESULT Reserved17() = 0;
  virtual HRESULT Logout(IGlimmerData* params, IGlimmerData** result) = 0;  // 18
  virtual HRESULT CreateData(IGlimmerData** data) = 0;  // 19
};

// The event interface a client advises on the SDK's connection point.
struct IGlimmerCallback : IUnknown {
  virtual HRESULT OnGlimmerNotify(i32 code, IGlimmerData* result) = 0;  // 3
};

// The notification codes of OnGlimmerNotify (4 and 5 are not used).
enum GlimmerNotifyType : i32 {
  Glimmer_Notify_Unknown = 0,
  Glimmer_Notify_SDKEvent = 1,
  Glimmer_Notify_LoginByQRCode_QRCodeInfo = 2,
  Glimmer_Notify_LoginByQRCode = 3,
  Glimmer_Notify_GetPlatformKey = 6,
  Glimmer_Notify_LoginByPlatformKey = 7,
  Glimmer_Notify_GetLocalLoginList = 8,
  Glimmer_Notify_LoginByLocalLoginUser = 9,
  Glimmer_Notify_RefreshClientTempKey = 10,
  Glimmer_Notify_GetUserInfo = 11,
};

// The states of a QR-code login ("QRCodeState").
enum GlimmerQrScanResult : i32 {
  Glimmer_QrScanResult_Unknown = 0,
  Glimmer_QrScanResult_UnScan = 1,
  Glimmer_QrScanResult_Scanned = 2,
  Glimmer_QrScanResult_Success = 3,
  Glimmer_QrScanResult_Expired = 4,
  Glimmer_QrScanResult_Cancel = 5,
  Glimmer_QrScanResult_Failed = 6,
};

}  // namespace PyxoGlimmerLib
