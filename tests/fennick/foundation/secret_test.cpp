#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "fennick/config/orskconfigmanager.h"
#include "fennick/foundation/http/httpmanager.h"
#include "fennick/foundation/json/jsonmanager.h"
#include "fennick/foundation/json/jsonreader.h"
#include "fennick/foundation/json/jsonwriter.h"
#include "fennick/foundation/tools/networkutils.h"
#include "tests/fennick/fennick_fixture.h"
#include "tools/loginserver/login_server.h"

namespace {

using namespace Nimbra::ORSK;
using fennicktest::FennickTest;

const char* const kMarkers[] = {"SDKKEY-7f3a", "APPKEY-91bc", "BODYTOKEN-55e1", "ANSWERTICKET-c0de", "PASSWORD-DIGEST-aa",
                                "BROKEN-JSON-SECRET"};

struct Done {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  int result = -1;
  std::string body;
};

void OnDone(int, int result, std::string& body, void* user) {
  auto* done = static_cast<Done*>(user);
  std::lock_guard<std::mutex> lock(done->mutex);
  ++done->count;
  done->result = result;
  done->body = body;
  done->cv.notify_all();
}

class FennickSecrets : public FennickTest {};

TEST_F(FennickSecrets, TheDescrambledLogHoldsNoSecret) {
  loginserver::LoginServer server;
  ASSERT_TRUE(server.Start());
  server.EnableLoginMode(kMarkers[0]);
  loginserver::Route answer;
  answer.body = std::string("{\"ret\":0,\"data\":{\"token\":\"") + kMarkers[3] + "\"}}";
  server.SetRoute("/v2/auth/login", answer);
  WriteConfig({{"ORSK_URL", server.BaseUrl()},
               {"ORSK_GAME_ID", "3"},
               {"ORSK_SDK_KEY", kMarkers[0]},
               {"PYXO_APP_KEY", kMarkers[1]},
               {"ORSK_CONFIG_LOG_ENABLE", "1"},
               {"ORSK_JSON_LOG_ENABLE", "1"}});
  ORSKConfigManager* config = GetConfigManager();
  EXPECT_EQ(config->Get<const char*>("PYXO_APP_KEY", ""), kMarkers[1]);

  // A signed POST whose body and answer carry tokens.
  std::string body = std::string("{\"token\":\"") + kMarkers[2] + "\"}";
  std::string url = ORSKNetworkUtils::GetURL("auth/login", 2, body, "seq-1");
  Done done;
  ORSKHTTPParams params(HTTP_OPT_POST, url, &OnDone, body, &done);
  ASSERT_TRUE(GetHTTPManager()->Request(&params));
  {
    std::unique_lock<std::mutex> lock(done.mutex);
    ASSERT_TRUE(done.cv.wait_for(lock, std::chrono::seconds(20), [&] { return done.count == 1; }));
  }
  EXPECT_EQ(done.result, 0);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(server.Requests()[0].check.ok) << server.Requests()[0].check.reason;

  // JSON helpers over the same texts, with their logging on.
  ORSKJsonReader reader;
  reader.init(done.body);
  std::string token;
  reader["data"]["token"].convert(token);
  EXPECT_EQ(token, kMarkers[3]);
  ORSKJsonWriter writer;
  writer.objectBegin();
  writer.convert("token", kMarkers[3]);
  writer.convertTyped("data", done.body.c_str(), ORSK_JSON_OBJECT);
  writer.objectEnd();
  std::string merged = writer.text();
  ORSKJsonWriter::merge(merged, body);
  ORSKJsonManager manager("{\"password\":\"x\"}");
  manager.PutIfAbsent("password", kMarkers[4]);
  EXPECT_NE(static_cast<std::string>(manager).find(kMarkers[4]), std::string::npos);
  ORSKJsonManager broken(std::string("{\"") + kMarkers[5]);
  ORSKJsonReader brokenReader;
  brokenReader.init(std::string("{\"") + kMarkers[5]);
  std::string broken1 = std::string("{\"a\":\"") + kMarkers[5];
  ORSKJsonWriter::merge(broken1, body);
  ASSERT_TRUE(GetHTTPManager()->WaitForTransfers(20000));
  server.Stop();

  ASSERT_GT(LogLines().size(), 20u);
  for (const char* marker : kMarkers) EXPECT_FALSE(RawLogContains(marker)) << marker;
  EXPECT_TRUE(LogContains("json src : "));
  EXPECT_TRUE(LogContains("key : token , val(char*) : , type: 5"));
}

}  // namespace
