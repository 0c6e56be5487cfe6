// The seam between the report client and the network: one POST at a time.
//
// NewCurlTransport() is the real one (libcurl). Tests hand the client a fake
// that records requests and answers from a script.
//
// Thread-safety: Post is called by one thread at a time (the client's
// sender); Cancel may be called from any thread while a Post runs.
#ifndef WARDENHALL_REPORTING_HTTP_TRANSPORT_H_
#define WARDENHALL_REPORTING_HTTP_TRANSPORT_H_

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace wh::reporting {

struct HttpRequest {
  std::string url;
  // Extra request headers as {name, value}; Content-Length is added by the
  // transport.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string user_agent;
  std::string body;
  // Bounds the whole exchange, connecting included.
  std::chrono::milliseconds timeout{30000};
};

// The parts of an answer that the client acts on. The body is read and
// thrown away.
struct HttpResponse {
  int status = 0;
  std::string retry_after;  // "Retry-After"; empty when absent
  std::string rate_limits;  // "X-Sentry-Rate-Limits"; empty when absent
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Sends a POST. Returns the answer (any status), or an Error (kIo) when no
  // answer arrived: no connection, the timeout passed, the peer closed the
  // connection, or Cancel was called. An Error of another kind means the
  // transport cannot send at all (curl_api.h: no usable libcurl).
  virtual Result<HttpResponse> Post(const HttpRequest& request) = 0;

  // Makes a Post in progress give up within about a second and every later
  // Post fail at once. For shutting the client down.
  virtual void Cancel() = 0;
};

// libcurl, loaded when the first report is sent (curl_api.h): no signals
// (CURLOPT_NOSIGNAL), only http and https, no redirects, an empty "Expect:"
// header. The caller owns the transport.
std::unique_ptr<HttpTransport> NewCurlTransport();

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_HTTP_TRANSPORT_H_
