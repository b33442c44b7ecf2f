#include <gtest/gtest.h>

#include <string>

#include "fennick/foundation/tools/md5.h"
#include "fennick/foundation/tools/networkutils.h"
#include "tests/fennick/fennick_fixture.h"
#include "tools/loginserver/login_server.h"

namespace {

using namespace Nimbra::ORSK;
using fennicktest::FennickTest;

i64 FixedSeconds() { return 1767225600; }

TEST(FennickMd5, Rfc1321Vectors) {
  const std::pair<std::string, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : vectors) EXPECT_EQ(ORSKMD5::Hex(text), digest) << text;
  // Lengths around the 56- and 64-byte padding edges agree with the server's MD5.
  for (size_t n = 50; n < 140; ++n) {
    std::string text(n, static_cast<char>('a' + n % 26));
    EXPECT_EQ(ORSKMD5::Hex(text), loginserver::Md5Hex(text)) << n;
  }
  // Fed in pieces, the digest is the same.
  ORSKMD5 pieces;
  std::string text(300, 'z');
  for (size_t i = 0; i < text.size(); i += 7) pieces.update(text.substr(i, 7));
  EXPECT_EQ(pieces.hexdigest(), "");  // not finalised yet
  pieces.finalize();
  EXPECT_EQ(pieces.hexdigest(), loginserver::Md5Hex(text));
}

class FennickUrl : public FennickTest {
 protected:
  void SetUp() override {
    FennickTest::SetUp();
    ORSKNetworkUtils::SetSecondsSourceForTesting(&FixedSeconds);
  }
};

TEST_F(FennickUrl, QueryOrderAndSignedText) {
  WriteConfig({{"ORSK_URL", "https://login.example"}, {"ORSK_GAME_ID", "G7"}, {"ORSK_SDK_KEY", "K3Y"}});
  const std::string body = "{\"a\":\"b c&d\"}";
  std::string url = ORSKNetworkUtils::GetURL("auth/login", 2, body, "S-1");
  const std::string query = "channelid=2&gameid=G7&os=5&seq=S-1&ts=1767225600&version=5.0.000.0005";
  const std::string sig = loginserver::Md5Hex("/v2/auth/login?" + query + body + "K3Y");
  EXPECT_EQ(url, "https://login.example/v2/auth/login?" + query + "&sig=" + sig);
  EXPECT_EQ(url.find("b c"), std::string::npos);  // the body is never part of the URL
}

TEST_F(FennickUrl, EmptySeqIdDecryptAndMissingUrlTable) {
  WriteConfig({{"ORSK_GAME_ID", "9"}, {"ORSK_SDK_KEY", "k"}});
  struct Case {
    const char* path;
    const char* seq;
    std::string query;
    std::string signedText;
  };
  const std::string noSeq = "channelid=1&gameid=9&os=5&ts=1767225600&version=5.0.000.0005";
  const Case cases[] = {
      {"auth/login", "", noSeq, "/v2/auth/login?" + noSeq + "B" + "k"},
      {"auth/decrypt", "", noSeq, "1767225600Bk"},
      {"x/auth/decrypt/y", "Q", "channelid=1&gameid=9&os=5&seq=Q&ts=1767225600&version=5.0.000.0005",
       "1767225600Bk"},
  };
  for (const auto& c : cases) {
    std::string url = ORSKNetworkUtils::GetURL(c.path, 1, "B", c.seq);
    std::string sig = url.substr(url.rfind("&sig=") + 5);
    EXPECT_EQ(url, std::string("/v2/") + c.path + "?" + c.query + "&sig=" + sig) << c.path;
    EXPECT_EQ(sig, loginserver::Md5Hex(c.signedText)) << c.path;
    EXPECT_EQ(sig.size(), 32u);
    EXPECT_EQ(sig.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST_F(FennickUrl, ServerCheckAcceptsWhatTheLibrarySigns) {
  WriteConfig({{"ORSK_URL", "http://127.0.0.1:1"}, {"ORSK_GAME_ID", "5"}, {"ORSK_SDK_KEY", "secret-key"}});
  ORSKNetworkUtils::SetSecondsSourceForTesting(nullptr);
  const std::string bodies[] = {"{\"x\":1}", "", "raw&bytes=?"};
  const char* paths[] = {"auth/login", "auth/decrypt", "account/logout"};
  const char* seqs[] = {"", "11-U-1-2"};
  for (const std::string& body : bodies) {
    for (const char* path : paths) {
      for (const char* seq : seqs) {
        std::string url = ORSKNetworkUtils::GetURL(path, 21, body, seq);
        std::string target = url.substr(std::string("http://127.0.0.1:1").size());
        auto check = loginserver::CheckSignedRequest(target, body, "secret-key", std::time(nullptr), 60);
        EXPECT_TRUE(check.ok) << path << " " << check.reason;
        auto wrongKey = loginserver::CheckSignedRequest(target, body, "other", std::time(nullptr), 60);
        EXPECT_FALSE(wrongKey.ok);
        auto stale = loginserver::CheckSignedRequest(target, body, "secret-key", std::time(nullptr) + 3600, 60);
        EXPECT_EQ(stale.reason, "ts skew");
      }
    }
  }
  auto reordered = loginserver::CheckSignedRequest("/v2/a?gameid=5&channelid=1&os=5&ts=1&version=v&sig=x", "", "k", 1, 60);
  EXPECT_EQ(reordered.reason, "query order");
  EXPECT_FALSE(LogContains("secret-key"));
}

}  // namespace
