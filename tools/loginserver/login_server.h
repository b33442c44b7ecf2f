#pragma once
// A loopback HTTP/1.1 server (127.0.0.1, an ephemeral port, a thread per connection) that test
// fixtures and benchmarks start: scripted routes, a record of every request, optional TLS with a
// self-signed certificate for 127.0.0.1, and a login-server mode that checks signed queries.
// Nothing leaves the machine.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/base/types.h"

namespace loginserver {

// What one path answers.
struct Route {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  u32 delayMs = 0;             // wait before answering (cut short when the server stops)
  std::string redirectTo;      // non-empty: answer 302 with this Location
  bool closeWithoutAnswer = false;
};

// Result of checking a login-server request's query order, ts and signature.
struct SignatureCheck {
  bool ok = false;
  std::string reason;  // empty when ok
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool tls = false;
  bool loginChecked = false;  // login mode looked at it
  SignatureCheck check;
};

// Checks a /v2/ request the way the login server does: keys in the order channelid, gameid, os,
// [seq], ts, version, sig; ts within maxSkew seconds of now; sig = MD5 hex of the signed text
// (path?query, or ts alone for auth/decrypt, then the body, then the key).
SignatureCheck CheckSignedRequest(const std::string& target, const std::string& body, const std::string& key,
                                  i64 nowSeconds, i64 maxSkewSeconds);

// MD5 hex of text, computed with OpenSSL.
std::string Md5Hex(const std::string& text);

// Writes a self-signed certificate for 127.0.0.1 that no server of ours uses (a wrong bundle).
bool WriteUnrelatedCertificate(const std::string& path);

class LoginServer {
 public:
  struct Options {
    bool tls = false;
    std::string certificateDir;  // with TLS: the certificate is written here as "cacert.pem"
  };

  LoginServer() = default;
  ~LoginServer();
  LoginServer(const LoginServer&) = delete;
  LoginServer& operator=(const LoginServer&) = delete;

  bool Start(const Options& options);
  bool Start() { return Start(Options{}); }
  void Stop();

  u16 port() const { return port_; }
  std::string BaseUrl() const;  // "http://127.0.0.1:<port>" or "https://..."

  void SetRoute(const std::string& path, Route route);
  void SetDefaultRoute(Route route);  // for paths without a route (404 otherwise)
  // Login-server mode: /v2/ requests are checked with key; a failed check answers 403 with a
  // JSON error and never reaches the route.
  void EnableLoginMode(const std::string& key, i64 maxSkewSeconds = 300);
  // When false, requests are answered but not recorded (the benchmark's long runs).
  void SetRecording(bool on) { recording_.store(on); }

  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // Waits until at least n requests arrived or timeoutMs passed.
  bool WaitForRequests(size_t n, u32 timeoutMs) const;
  // Connections being served right now, and the most served at once.
  int ActiveConnections() const { return active_.load(); }
  int PeakConnections() const { return peak_.load(); }

 private:
  void AcceptLoop();
  void Serve(int fd);
  struct Connection;
  bool ReadRequest(Connection& c, RecordedRequest& request);
  void Answer(Connection& c, const RecordedRequest& request);

  int listenFd_ = -1;
  u16 port_ = 0;
  bool tls_ = false;
  void* sslContext_ = nullptr;  // SSL_CTX*
  std::thread acceptThread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> recording_{true};
  std::atomic<int> active_{0};
  std::atomic<int> peak_{0};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Route> routes_;
  bool hasDefault_ = false;
  Route defaultRoute_;
  bool loginMode_ = false;
  std::string loginKey_;
  i64 maxSkew_ = 300;
  std::vector<RecordedRequest> requests_;
  size_t requestCount_ = 0;
  int workers_ = 0;
};

}  // namespace loginserver
