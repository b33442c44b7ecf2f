#include "fennick/foundation/http/httpparams.h"

#include "fennick/foundation/tools/networkutils.h"

namespace Nimbra::ORSK {

HttpParams::HttpParams(i32 kind, std::string address, ResponseCallback onResponse, std::string body, void* user)
    : opt(kind),
      url(std::move(address)),
      reqSeq(ORSKNetworkUtils::GenerateRequestID()),
      callback(onResponse),
      postBody(std::move(body)),
      userData(user) {}

ORSKHTTPParams* ORSKHTTPParams::clone() const {
  auto* copy = new ORSKHTTPParams(opt, url, callback, postBody, userData);
  copy->reqSeq = reqSeq;
  copy->timeout = timeout;
  copy->dnsFlag = dnsFlag;
  return copy;
}

}  // namespace Nimbra::ORSK
