#include "tools/loginserver/login_server.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/os/socket.h"

namespace loginserver {

namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;
constexpr int kPollMs = 50;
constexpr int kIoTimeoutMs = 10000;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// A self-signed EC certificate for 127.0.0.1, with its key.
bool MakeCertificate(EVP_PKEY** keyOut, X509** certOut) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return false;
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::time(nullptr) & 0x7fffffff));
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  const char* extensions[][2] = {{"basicConstraints", "critical,CA:TRUE"},
                                 {"subjectAltName", "IP:127.0.0.1"},
                                 {"keyUsage", "critical,digitalSignature,keyCertSign"}};
  for (auto& e : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e[0], e[1]);
    if (ext) {
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
  }
  if (!X509_sign(cert, key, EVP_sha256())) {
    X509_free(cert);
    EVP_PKEY_free(key);
    return false;
  }
  *keyOut = key;
  *certOut = cert;
  return true;
}

bool WriteCertificate(X509* cert, const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return false;
  bool ok = PEM_write_X509(out, cert) == 1;
  return std::fclose(out) == 0 && ok;
}

std::string QueryValue(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& key) {
  for (const auto& p : pairs) {
    if (p.first == key) return p.second;
  }
  return {};
}

}  // namespace

std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

bool WriteUnrelatedCertificate(const std::string& path) {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  if (!MakeCertificate(&key, &cert)) return false;
  bool ok = WriteCertificate(cert, path);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

SignatureCheck CheckSignedRequest(const std::string& target, const std::string& body, const std::string& key,
                                  i64 nowSeconds, i64 maxSkewSeconds) {
  SignatureCheck result;
  size_t question = target.find('?');
  if (question == std::string::npos) {
    result.reason = "no query";
    return result;
  }
  std::string path = target.substr(0, question);
  std::string query = target.substr(question + 1);
  size_t sigAt = query.rfind("&sig=");
  if (sigAt == std::string::npos) {
    result.reason = "no sig";
    return result;
  }
  std::string unsignedQuery = query.substr(0, sigAt);
  std::string sig = query.substr(sigAt + 5);

  std::vector<std::pair<std::string, std::string>> pairs;
  size_t pos = 0;
  while (pos <= unsignedQuery.size()) {
    size_t amp = unsignedQuery.find('&', pos);
    std::string item = unsignedQuery.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    size_t eq = item.find('=');
    pairs.emplace_back(item.substr(0, eq), eq == std::string::npos ? std::string() : item.substr(eq + 1));
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  std::vector<std::string> expected = {"channelid", "gameid", "os"};
  if (!QueryValue(pairs, "seq").empty()) expected.push_back("seq");
  expected.push_back("ts");
  expected.push_back("version");
  if (pairs.size() != expected.size()) {
    result.reason = "query keys";
    return result;
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    if (pairs[i].first != expected[i]) {
      result.reason = "query order";
      return result;
    }
  }
  std::string ts = QueryValue(pairs, "ts");
  char* end = nullptr;
  long long tsValue = std::strtoll(ts.c_str(), &end, 10);
  if (ts.empty() || *end != 0) {
    result.reason = "ts";
    return result;
  }
  if (tsValue > nowSeconds + maxSkewSeconds || tsValue < nowSeconds - maxSkewSeconds) {
    result.reason = "ts skew";
    return result;
  }
  std::string signedText = path.find("auth/decrypt") != std::string::npos ? ts : path + "?" + unsignedQuery;
  if (Md5Hex(signedText + body + key) != sig) {
    result.reason = "signature";
    return result;
  }
  result.ok = true;
  return result;
}

struct LoginServer::Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string buffer;

  // Reads what is there (waiting at most kIoTimeoutMs); false at the end or on an error.
  bool ReadMore(const std::atomic<bool>& stopping) {
    char chunk[16384];
    for (int waited = 0; waited < kIoTimeoutMs; waited += kPollMs) {
      if (stopping.load()) return false;
      if (!ssl || SSL_pending(ssl) == 0) {
        int r = os::WaitReadable(fd, kPollMs);
        if (r < 0) return false;
        if (r == 0) continue;
      }
      int n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : static_cast<int>(os::ReceiveBytes(fd, chunk, sizeof chunk));
      if (n > 0) {
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
      }
      if (ssl) {
        int e = SSL_get_error(ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
      }
      return false;
    }
    return false;
  }

  bool WriteAll(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      int n = ssl ? SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent))
                  : static_cast<int>(os::SendBytes(fd, data.data() + sent, data.size() - sent));
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
};

LoginServer::~LoginServer() { Stop(); }

bool LoginServer::Start(const Options& options) {
  if (listenFd_ >= 0) return false;
  tls_ = options.tls;
  if (tls_) {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    if (!MakeCertificate(&key, &cert)) return false;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    bool ok = ctx && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
              WriteCertificate(cert, options.certificateDir + "/cacert.pem");
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) {
      if (ctx) SSL_CTX_free(ctx);
      return false;
    }
    sslContext_ = ctx;
  }
  listenFd_ = os::ListenLoopback(0, 256, &port_);
  if (listenFd_ < 0) return false;
  stopping_.store(false);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void LoginServer::Stop() {
  if (listenFd_ < 0) return;
  stopping_.store(true);
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return workers_ == 0; });
  }
  os::CloseSocket(listenFd_);
  listenFd_ = -1;
  if (sslContext_) SSL_CTX_free(static_cast<SSL_CTX*>(sslContext_));
  sslContext_ = nullptr;
}

std::string LoginServer::BaseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void LoginServer::SetRoute(const std::string& path, Route route) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(route);
}

void LoginServer::SetDefaultRoute(Route route) {
  std::lock_guard<std::mutex> lock(mutex_);
  hasDefault_ = true;
  defaultRoute_ = std::move(route);
}

void LoginServer::EnableLoginMode(const std::string& key, i64 maxSkewSeconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  loginMode_ = true;
  loginKey_ = key;
  maxSkew_ = maxSkewSeconds;
}

std::vector<RecordedRequest> LoginServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t LoginServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requestCount_;
}

bool LoginServer::WaitForRequests(size_t n, u32 timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requestCount_ >= n; });
}

void LoginServer::AcceptLoop() {
  while (!stopping_.load()) {
    int fd = os::AcceptConnection(listenFd_, kPollMs);
    if (fd < 0) continue;
    os::SetNoDelay(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++workers_;
    }
    std::thread([this, fd] {
      Serve(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      --workers_;
      changed_.notify_all();
    }).detach();
  }
}

void LoginServer::Serve(int fd) {
  // A client that hangs up early must not end the process: writes then fail instead.
  os::BlockBrokenPipeSignalOnThisThread();
  int now = active_.fetch_add(1) + 1;
  int peak = peak_.load();
  while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
  }
  Connection c;
  c.fd = fd;
  bool ready = true;
  if (tls_) {
    c.ssl = SSL_new(static_cast<SSL_CTX*>(sslContext_));
    SSL_set_fd(c.ssl, fd);
    // Blocking handshake with a receive time-out, so a silent client cannot hold the worker.
    os::SetReceiveTimeout(fd, kIoTimeoutMs);
    ready = SSL_accept(c.ssl) == 1;
  }
  RecordedRequest request;
  if (ready && ReadRequest(c, request)) {
    request.tls = tls_;
    Answer(c, request);
  }
  if (c.ssl) {
    SSL_shutdown(c.ssl);
    SSL_free(c.ssl);
  }
  os::CloseSocket(fd);
  active_.fetch_sub(1);
}

bool LoginServer::ReadRequest(Connection& c, RecordedRequest& request) {
  size_t headerEnd;
  while ((headerEnd = c.buffer.find("\r\n\r\n")) == std::string::npos) {
    if (c.buffer.size() > kMaxHeaderBytes || !c.ReadMore(stopping_)) return false;
  }
  std::string head = c.buffer.substr(0, headerEnd);
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  size_t s1 = requestLine.find(' ');
  size_t s2 = requestLine.find(' ', s1 == std::string::npos ? 0 : s1 + 1);
  if (s1 == std::string::npos || s2 == std::string::npos) return false;
  request.method = requestLine.substr(0, s1);
  request.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
  size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  request.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    std::string line = head.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t valueStart = line.find_first_not_of(' ', colon + 1);
      request.headers[Lower(line.substr(0, colon))] =
          valueStart == std::string::npos ? std::string() : line.substr(valueStart);
    }
    if (next == std::string::npos) break;
    pos = next + 2;
  }
  size_t bodyLength = 0;
  auto length = request.headers.find("content-length");
  if (length != request.headers.end()) {
    bodyLength = static_cast<size_t>(std::strtoull(length->second.c_str(), nullptr, 10));
    if (bodyLength > kMaxBodyBytes) return false;
  }
  size_t bodyStart = headerEnd + 4;
  while (c.buffer.size() - bodyStart < bodyLength) {
    if (!c.ReadMore(stopping_)) return false;
  }
  request.body = c.buffer.substr(bodyStart, bodyLength);
  return true;
}

void LoginServer::Answer(Connection& c, const RecordedRequest& incoming) {
  RecordedRequest request = incoming;
  Route route;
  bool found = false;
  bool loginMode;
  std::string key;
  i64 skew;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto r = routes_.find(request.path);
    if (r != routes_.end()) {
      route = r->second;
      found = true;
    } else if (hasDefault_) {
      route = defaultRoute_;
      found = true;
    }
    loginMode = loginMode_;
    key = loginKey_;
    skew = maxSkew_;
  }
  if (loginMode && request.path.rfind("/v2/", 0) == 0) {
    request.loginChecked = true;
    request.check = CheckSignedRequest(request.target, request.body, key, static_cast<i64>(std::time(nullptr)), skew);
    if (!request.check.ok) {
      route = Route{};
      route.status = 403;
      route.body = "{\"ret\":-1,\"msg\":\"" + request.check.reason + "\"}";
      found = true;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requestCount_;
    if (recording_.load()) requests_.push_back(request);
    changed_.notify_all();
  }
  if (!found) {
    route = Route{};
    route.status = 404;
    route.body = "not found";
  }
  for (u32 waited = 0; waited < route.delayMs && !stopping_.load(); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (route.closeWithoutAnswer) return;
  int status = route.redirectTo.empty() ? route.status : 302;
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  if (!route.redirectTo.empty()) response += "Location: " + route.redirectTo + "\r\n";
  bool hasType = false;
  for (const auto& [name, value] : route.headers) {
    response += name + ": " + value + "\r\n";
    if (Lower(name) == "content-type") hasType = true;
  }
  if (!hasType) response += "Content-Type: application/json\r\n";
  response += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
  response += "Connection: close\r\n\r\n";
  response += route.body;
  c.WriteAll(response);
}

}  // namespace loginserver
