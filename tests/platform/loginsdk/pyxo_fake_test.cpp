#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/loginsdk/controls/fake_sdks.h"
#include "tests/platform/loginsdk/pyxo_client.h"

namespace {

using ::testing::ElementsAre;
using namespace pyxotest;
using namespace PyxoGlimmerLib;

class PyxoFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Load(PYXO_LIBRARY_PATH)) << fake.error();
    fake.Reset();
    baseline = fake.LiveObjects();
  }
  // An SDK object with an advised sink, initialised with an app id and key.
  void Start() {
    ASSERT_TRUE(client.Create(PYXO_LIBRARY_PATH)) << std::hex << client.hr;
    ASSERT_TRUE(client.Advise()) << std::hex << client.hr;
    IGlimmerData* params = NewParams();
    params->SetString(com::Bstr("AppId"), com::Bstr("app-7"));
    params->SetString(com::Bstr("AppKey"), com::Bstr("key-7"));
    ASSERT_EQ(client.sdk->Initialize(params, 0), S_OK);
    params->Release();
  }
  IGlimmerData* NewParams() {
    IGlimmerData* d = nullptr;
    client.sdk->CreateData(&d);
    return d;
  }
  std::vector<std::string> CallsFrom(const std::string& first) {
    auto all = fake.Calls();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].rfind(first, 0) == 0) return std::vector<std::string>(all.begin() + i, all.end());
    }
    return {};
  }
  loginsdk::PyxoFake fake;
  Client client;
  int baseline = 0;
};

TEST_F(PyxoFakeTest, ServerHandsOutTheSdkThroughItsClassFactory) {
  Start();
  EXPECT_THAT(fake.Calls(), ElementsAre("DllGetClassObject clsid ok IClassFactory", "CreateInstance IGlimmerSDK",
                                        "FindConnectionPoint IGlimmerCallback", "Advise 1", "CreateData",
                                        "Initialize {AppId=\"app-7\" AppKey=\"key-7\"} 0"));
  EXPECT_EQ(fake.SinkCount(), 1);

  // Ids the server does not know.
  auto getClassObject = fake.GetClassObject();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(IID_IGlimmerSDK, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject(CLSID_GlimmerSDK, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IGlimmerCallback, &out), E_NOINTERFACE);
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(client.sdk), IID_IGlimmerSDK, &out),
            CLASS_E_NOAGGREGATION);
  factory->Release();
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(client.sdk->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
  IConnectionPoint* point = nullptr;
  EXPECT_EQ(container->FindConnectionPoint(IID_IGlimmerData, &point), CONNECT_E_NOCONNECTION);
  void* identity = nullptr;
  ASSERT_EQ(container->QueryInterface(IID_IUnknown, &identity), S_OK);
  EXPECT_EQ(identity, static_cast<void*>(client.sdk)) << "one identity for the SDK object";
  static_cast<IUnknown*>(identity)->Release();
  container->Release();
}

// Every position the binding uses reaches the method of that position, and nothing else does.
TEST_F(PyxoFakeTest, EachPositionReachesItsMethod) {
  Start();
  IGlimmerData* p = NewParams();
  p->SetString(com::Bstr("PreCode"), com::Bstr("pc"));
  p->SetInt(com::Bstr("Size"), 300);
  p->SetBool(com::Bstr("bSaved"), 1);
  IGlimmerData* out = nullptr;
  struct Row {
    std::function<HRESULT()> call;
    const char* line;
  };
  const Row rows[] = {
      {[&] { return client.sdk->LoginByQRCode(p, &out); }, "LoginByQRCode {PreCode=\"pc\" Size=300 bSaved=flag:1} out"},
      {[&] { return client.sdk->GetLocalLoginList(nullptr, nullptr); }, "GetLocalLoginList null null"},
      {[&] { return client.sdk->LoginByLocalLoginUser(p, nullptr); }, "LoginByLocalLoginUser {PreCode=\"pc\" Size=300 bSaved=flag:1} null"},
      {[&] { return client.sdk->RefreshClientTempKey(p, nullptr); }, "RefreshClientTempKey {PreCode=\"pc\" Size=300 bSaved=flag:1} null"},
      {[&] { return client.sdk->Logout(nullptr, nullptr); }, "Logout null null"},
      {[&] { return client.sdk->Uninitialize(nullptr, nullptr); }, "Uninitialize null null"},
      {[&] { return client.sdk->Terminate(0, 0); }, "Terminate 0 0"},
      {[&] { return client.sdk->Reserved8(); }, "Unexpected 8"},
      {[&] { return p->Reserved23(); }, "Data.Unexpected 23"},
  };
  for (const auto& row : rows) {
    fake.Reset();
    const HRESULT hr = row.call();
    EXPECT_THAT(fake.Calls(), ElementsAre(row.line));
    EXPECT_EQ(hr, std::string(row.line).find("Unexpected") != std::string::npos ? E_NOTIMPL : S_OK) << row.line;
    if (out) {
      out->Release();
      out = nullptr;
    }
  }
  p->Release();
}

TEST_F(PyxoFakeTest, DataObjectsAnswerByName) {
  Start();
  auto list = fake.Data();
  auto first = fake.Data();
  first.Text("openid", "o-1");
  auto second = fake.Data();
  second.Text("openid", "o-2");
  list.Item(first).Item(second);
  auto result = fake.Data();
  result.Int("ResultCode", 0).Object("LocalLoginList", list).Text("name", "\xE2\x82\xAC");
  auto* data = static_cast<IGlimmerData*>(result.get());

  i32 code = -1;
  EXPECT_EQ(data->GetInt(com::Bstr("ResultCode"), &code), S_OK);
  EXPECT_EQ(code, 0);
  i32 kept = -2;
  EXPECT_NE(data->GetInt(com::Bstr("Missing"), &kept), S_OK);
  EXPECT_EQ(kept, -2) << "a missing integer leaves the caller's value";
  EXPECT_EQ(ReadText(data, "name"), "\xE2\x82\xAC");
  EXPECT_EQ(ReadText(data, "Missing"), "<none>");

  IGlimmerData* got = nullptr;
  ASSERT_EQ(data->GetData(com::Bstr("LocalLoginList"), &got), S_OK);
  u32 count = 0;
  EXPECT_EQ(got->GetCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
  IGlimmerData* item = nullptr;
  ASSERT_EQ(got->GetItem(1, &item), S_OK);
  EXPECT_EQ(ReadText(item, "openid"), "o-2");
  item->Release();
  EXPECT_EQ(got->GetItem(2, &item), E_INVALIDARG);
  EXPECT_EQ(item, nullptr);
  got->Release();
  EXPECT_EQ(data->GetData(com::Bstr("name"), &got), E_INVALIDARG);
  EXPECT_EQ(got, nullptr);
}

TEST_F(PyxoFakeTest, NotificationsReachTheSinkOnTheSdksThread) {
  Start();
  client.sink->texts = {"QRCodeImageUrl", "openid", "ctk"};
  client.sink->ints = {"QRCodeState"};
  auto info = fake.Data();
  info.Text("QRCodeImageUrl", "https://qr.example/1").Int("QRCodeState", 1);
  auto done = fake.Data();
  done.Int("ResultCode", 0).Int("QRCodeState", 3).Text("openid", "oid").Text("ctk", "tok");
  fake.QueueReaction(FakePyxo_LoginByQRCode, 1, Glimmer_Notify_LoginByQRCode_QRCodeInfo, &info);
  fake.QueueReaction(FakePyxo_LoginByQRCode, 1, Glimmer_Notify_LoginByQRCode, &done);

  IGlimmerData* p = NewParams();
  IGlimmerData* out = nullptr;
  ASSERT_EQ(client.sdk->LoginByQRCode(p, &out), S_OK);
  ASSERT_NE(out, nullptr);
  out->Release();
  p->Release();
  ASSERT_TRUE(fake.WaitIdle());

  const auto events = client.sink->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, 2);
  EXPECT_EQ(events[0].values, "QRCodeImageUrl=https://qr.example/1 openid=<none> ctk=<none> QRCodeState=1");
  EXPECT_EQ(events[1].code, 3);
  EXPECT_EQ(events[1].values, "QRCodeImageUrl=<none> openid=oid ctk=tok QRCodeState=3");
  EXPECT_EQ(events[0].thread, "PyxoNotify");
  EXPECT_THAT(fake.Notifications(), ElementsAre("2 0x00000000", "3 0x00000000"));

  // A notification without an object, sent at once; and one after the sink is gone.
  fake.PostNotify(Glimmer_Notify_SDKEvent, nullptr);
  ASSERT_TRUE(fake.WaitIdle());
  EXPECT_EQ(client.sink->Events().back().values, "null");
  client.Unadvise();
  fake.PostNotify(Glimmer_Notify_GetUserInfo, nullptr);
  ASSERT_TRUE(fake.WaitIdle());
  EXPECT_EQ(fake.Notifications().back(), "11 no sink");
}

TEST_F(PyxoFakeTest, ReactionsFollowTheCallTheyAreScriptedFor) {
  Start();
  client.sink->ints = {"ResultCode", "ErrorCode"};
  auto refused = fake.Data();
  refused.Int("ResultCode", 1).Int("ErrorCode", 1);
  auto accepted = fake.Data();
  accepted.Int("ResultCode", 0);
  fake.QueueReaction(FakePyxo_LoginByLocalLoginUser, 2, Glimmer_Notify_LoginByLocalLoginUser, &accepted);
  fake.QueueReaction(FakePyxo_LoginByLocalLoginUser, 1, Glimmer_Notify_LoginByLocalLoginUser, &refused);

  IGlimmerData* p = NewParams();
  ASSERT_EQ(client.sdk->LoginByLocalLoginUser(p, nullptr), S_OK);
  ASSERT_TRUE(fake.WaitIdle());
  ASSERT_EQ(client.sink->Events().size(), 1u);
  EXPECT_EQ(client.sink->Events()[0].values, "ResultCode=1 ErrorCode=1");
  ASSERT_EQ(client.sdk->LoginByLocalLoginUser(p, nullptr), S_OK);
  ASSERT_TRUE(fake.WaitIdle());
  ASSERT_EQ(client.sink->Events().size(), 2u);
  EXPECT_EQ(client.sink->Events()[1].values, "ResultCode=0 ErrorCode=-12345");
  p->Release();
}

TEST_F(PyxoFakeTest, ScriptedResultsAndTheUninitialisedState) {
  ASSERT_TRUE(client.Create(PYXO_LIBRARY_PATH));
  EXPECT_EQ(client.sdk->GetLocalLoginList(nullptr, nullptr), GLIMMER_E_NOT_INITIALIZED);
  IGlimmerData* serial = nullptr;
  EXPECT_EQ(client.sdk->GenerateSerialNumber(nullptr, &serial), GLIMMER_E_NOT_INITIALIZED);
  EXPECT_EQ(serial, nullptr);

  fake.SetMethodResult(FakePyxo_Initialize, 1, E_FAIL);
  IGlimmerData* p = NewParams();
  EXPECT_EQ(client.sdk->Initialize(p, 0), E_FAIL);
  EXPECT_EQ(client.sdk->Initialize(p, 0), S_OK) << "only the first call was scripted";
  fake.SetMethodResult(FakePyxo_LoginByLocalLoginUser, 0, E_INVALIDARG);
  fake.SetMethodResult(FakePyxo_LoginByLocalLoginUser, 2, GLIMMER_E_NOT_INITIALIZED);
  EXPECT_EQ(client.sdk->LoginByLocalLoginUser(p, nullptr), E_INVALIDARG);
  EXPECT_EQ(client.sdk->LoginByLocalLoginUser(p, nullptr), GLIMMER_E_NOT_INITIALIZED);
  EXPECT_EQ(client.sdk->LoginByLocalLoginUser(p, nullptr), E_INVALIDARG);

  fake.SetSerialNumber("DEV-42");
  ASSERT_EQ(client.sdk->GenerateSerialNumber(nullptr, &serial), S_OK);
  EXPECT_EQ(ReadText(serial, "result"), "DEV-42");
  serial->Release();
  p->Release();

  fake.SetMethodResult(FakePyxo_Advise, 0, CONNECT_E_ADVISELIMIT);
  EXPECT_FALSE(client.Advise());
  EXPECT_EQ(client.hr, CONNECT_E_ADVISELIMIT);
  EXPECT_EQ(fake.SinkCount(), 0);
  EXPECT_EQ(fake.Calls().back(), "Advise refused");
}

TEST_F(PyxoFakeTest, RefusedServerStepsGiveTheirResult) {
  const struct {
    i32 step;
    HRESULT hr;
  } rows[] = {{FakePyxo_DllGetClassObject, CLASS_E_CLASSNOTAVAILABLE}, {FakePyxo_CreateInstance, E_OUTOFMEMORY}};
  for (const auto& row : rows) {
    fake.Reset();
    fake.SetMethodResult(row.step, 0, row.hr);
    Client c;
    EXPECT_FALSE(c.Create(PYXO_LIBRARY_PATH));
    EXPECT_EQ(c.hr, row.hr);
    EXPECT_EQ(c.sdk, nullptr);
  }
}

TEST_F(PyxoFakeTest, TerminateEndsDeliveriesOfThatObject) {
  Start();
  IGlimmerSDK* sdk = client.sdk;
  client.sink->hook = [sdk](i32 code, IGlimmerData*) {
    if (code == Glimmer_Notify_SDKEvent) sdk->Terminate(0, 0);  // from the SDK's own thread
  };
  fake.QueueReaction(FakePyxo_Logout, 1, Glimmer_Notify_SDKEvent, nullptr);
  fake.QueueReaction(FakePyxo_Logout, 1, Glimmer_Notify_GetUserInfo, nullptr);
  fake.QueueReaction(FakePyxo_Logout, 1, Glimmer_Notify_GetPlatformKey, nullptr);
  ASSERT_EQ(sdk->Logout(nullptr, nullptr), S_OK);
  ASSERT_TRUE(fake.WaitIdle());
  const auto events = client.sink->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, Glimmer_Notify_SDKEvent);
}

TEST_F(PyxoFakeTest, EveryObjectIsFreedOnceItsReferencesAreGone) {
  Start();
  IGlimmerData* out = nullptr;
  IGlimmerData* p = NewParams();
  client.sdk->LoginByQRCode(p, &out);
  EXPECT_EQ(fake.LiveObjects(), baseline + 3);  // the SDK, the parameters, the out object
  out->Release();
  p->Release();
  client.Close();
  EXPECT_EQ(fake.LiveObjects(), baseline);
  EXPECT_EQ(fake.SinkCount(), 0);
  for (const auto& line : fake.Calls()) EXPECT_EQ(line.find("over-released"), std::string::npos) << line;
}

}  // namespace
