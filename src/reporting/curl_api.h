// The functions of libcurl that the error-report transport calls, as a
// table, and the transport made over such a table.
//
// The program loads libcurl when the first report is sent (LoadCurl), so
// the same build runs with whatever libcurl.so.4 the system has, 7.74 of
// Debian 11 as much as 8.x; a test hands NewCurlTransport a table of its
// own, for example one whose setopt refuses an option as an older libcurl
// does, and watches what the transport asks of it:
//
//   CurlApi fake = {...};  // plain functions that record their calls
//   auto transport = NewCurlTransport([&] { return &fake; });
//   Result<HttpResponse> r = transport->Post(request);
//
// Every transfer is limited to http and https before anything is sent: with
// the protocol list (CURLOPT_PROTOCOLS_STR) where libcurl knows it (7.85
// and later), else with the bit mask (CURLOPT_PROTOCOLS, CURLPROTO_HTTP |
// CURLPROTO_HTTPS). When libcurl takes neither, or cannot be loaded, the
// transport sends nothing, every Post fails, and the first such Post logs
// one line that says error reports are off and why.
//
// Thread-safety: LoadCurl may be called from any thread; the table it
// returns is never changed. The transport is an HttpTransport (one Post at a
// time, Cancel from any thread).
#ifndef WARDENHALL_REPORTING_CURL_API_H_
#define WARDENHALL_REPORTING_CURL_API_H_

// The bit mask option is deprecated since 7.85 and set only where the
// protocol list is unknown; no compiler warning for that use.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include <functional>
#include <memory>

#include "common/result.h"
#include "reporting/http_transport.h"

namespace wh::reporting {

// The library's soname, the same on every distribution.
inline constexpr char kCurlLibrary[] = "libcurl.so.4";

// The protocol list option of libcurl 7.85 and later, by its number: the
// headers of an older libcurl lack it, and the program may still meet a
// newer libcurl than the headers it was built with. Newer headers confirm
// the number.
inline constexpr CURLoption kCurlProtocolsList =
    static_cast<CURLoption>(CURLOPTTYPE_STRINGPOINT + 318);
#if CURL_AT_LEAST_VERSION(7, 85, 0)
static_assert(kCurlProtocolsList == CURLOPT_PROTOCOLS_STR);
#endif

struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// Loads libcurl.so.4 and initialises it, once per process; the library
// stays loaded and later calls return the same result. Errors (kNotFound):
// "can't load libcurl.so.4: <dlerror text>", "libcurl.so.4 lacks <name>".
Result<const CurlApi*> LoadCurl();

// Gives the table a transport uses, or the reason there is none. Called
// at each Post; the table must live as long as the transport.
using CurlLoader = std::function<Result<const CurlApi*>()>;

// The transport over the table that `load` gives. The caller owns it.
// NewCurlTransport() of http_transport.h is NewCurlTransport(LoadCurl).
std::unique_ptr<HttpTransport> NewCurlTransport(CurlLoader load);

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_CURL_API_H_
