#pragma once
// One HTTP request as a caller describes it to the request manager.
#include <map>
#include <string>

#include "common/base/types.h"

namespace Nimbra::ORSK {

enum ORSKHttpOpt : i32 { HTTP_OPT_NO = 0, HTTP_OPT_GET = 2, HTTP_OPT_POST = 3 };

// Results handed to a response callback besides libcurl's own codes.
inline constexpr int kHttpResultFailedInit = 2;  // no handle or no thread for the transfer
inline constexpr int kHttpResultExpired = 4;     // waited longer than the time-out, never sent
inline constexpr int kHttpResultNoStatus = 833;  // the transfer worked but gave status 0

// (request id, result, body, user data); result 0 means a 2xx answer.
using ResponseCallback = void (*)(int reqSeq, int result, std::string& body, void* userData);

struct HttpParams {
  i32 opt = HTTP_OPT_NO;
  std::string url;
  i32 reqSeq = 0;
  ResponseCallback callback = nullptr;
  std::string postBody;
  void* userData = nullptr;
  i64 reqTime = 0;
  i32 timeout = 0;  // seconds; 0 means 15
  bool dnsFlag = true;
  std::map<std::string, std::string> headers;

  // Takes a new request id.
  HttpParams(i32 kind, std::string address, ResponseCallback onResponse, std::string body, void* user);
};

class ORSKHTTPParams : public HttpParams {
 public:
  using HttpParams::HttpParams;
  virtual ~ORSKHTTPParams() = default;
  // A new request of the same kind, URL, callback, body and user data, with this one's id,
  // time-out and DNS flag (not its headers or queue time).
  virtual ORSKHTTPParams* clone() const;
};

}  // namespace Nimbra::ORSK
