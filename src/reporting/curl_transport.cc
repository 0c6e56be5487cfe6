// The libcurl implementation of HttpTransport.
//
// libcurl is loaded (dlopen) when the first report is sent, not linked:
// the library and the thirty it pulls in (TLS, Kerberos, LDAP, ...) cost
// the dynamic loader some 15 ms at every start, which a run that never
// sends a report, like most, paid for nothing.
#include "reporting/curl_api.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <strings.h>

#include <atomic>
#include <string_view>
#include <type_traits>
#include <utility>

#include "logging/log.h"
#include "reporting/http_transport.h"

namespace wh::reporting {

Result<const CurlApi*> LoadCurl() {
  static const Result<const CurlApi*> loaded = []() -> Result<const CurlApi*> {
    void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = dlerror();
      return Error::NotFound(fmt::format("can't load {}: {}", kCurlLibrary,
                                         why != nullptr ? why : "unknown"));
    }
    static CurlApi api;
    Status found = OkStatus();
    const auto get = [&](auto& function, const char* name) {
      void* symbol = dlsym(library, name);
      if (symbol == nullptr && found) {
        found = Error::NotFound(fmt::format("{} lacks {}", kCurlLibrary, name));
      }
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
    };
    get(api.global_init, "curl_global_init");
    get(api.easy_init, "curl_easy_init");
    get(api.easy_cleanup, "curl_easy_cleanup");
    get(api.easy_setopt, "curl_easy_setopt");
    get(api.easy_perform, "curl_easy_perform");
    get(api.easy_getinfo, "curl_easy_getinfo");
    get(api.easy_strerror, "curl_easy_strerror");
    get(api.slist_append, "curl_slist_append");
    get(api.slist_free_all, "curl_slist_free_all");
    if (!found) return found.error();
    api.global_init(CURL_GLOBAL_DEFAULT);
    return &api;
  }();
  return loaded;
}

namespace {

// Limits the transfer to http and https: with the protocol list where
// libcurl knows it, else with the bit mask. False when it takes neither.
bool RestrictProtocols(const CurlApi& api, CURL* curl) {
  if (api.easy_setopt(curl, kCurlProtocolsList, "http,https") == CURLE_OK) {
    return true;
  }
  return api.easy_setopt(curl, CURLOPT_PROTOCOLS,
                         static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)) ==
         CURLE_OK;
}

struct Answer {
  HttpResponse response;
};

// Keeps the value of the two headers the client acts on. A new status line
// (after a "100 Continue") starts over.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    answer->response.retry_after.clear();
    answer->response.rate_limits.clear();
    return line.size();
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
    value.remove_prefix(1);
  }
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                            value.back() == ' ' || value.back() == '\t')) {
    value.remove_suffix(1);
  }
  auto is = [&](std::string_view want) {
    return name.size() == want.size() &&
           strncasecmp(name.data(), want.data(), want.size()) == 0;
  };
  if (is("Retry-After")) answer->response.retry_after = std::string(value);
  if (is("X-Sentry-Rate-Limits")) {
    answer->response.rate_limits = std::string(value);
  }
  return line.size();
}

size_t DiscardBody(char*, size_t size, size_t count, void*) {
  return size * count;
}

// Non-zero aborts the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(CurlLoader load) : load_(std::move(load)) {}

  Result<HttpResponse> Post(const HttpRequest& request) override {
    if (cancelled_.load()) return Error::Io("report send: cancelled");
    Result<const CurlApi*> loaded = load_();
    if (!loaded) return Off(loaded.error());
    const CurlApi& api = **loaded;
    const auto easy_cleanup = [&api](CURL* curl) { api.easy_cleanup(curl); };
    std::unique_ptr<CURL, decltype(easy_cleanup)> curl(api.easy_init(),
                                                       easy_cleanup);
    if (curl == nullptr) {
      return Error::Internal("report send: curl_easy_init failed");
    }

    curl_slist* raw = nullptr;
    for (const auto& [name, value] : request.headers) {
      raw = api.slist_append(raw, fmt::format("{}: {}", name, value).c_str());
    }
    raw = api.slist_append(raw, "Expect:");
    const auto slist_free_all = [&api](curl_slist* list) {
      api.slist_free_all(list);
    };
    std::unique_ptr<curl_slist, decltype(slist_free_all)> headers(
        raw, slist_free_all);

    Answer answer;
    CURL* c = curl.get();
    const auto setopt = api.easy_setopt;
    if (!RestrictProtocols(api, c)) {
      return Off(Error::Internal(
          fmt::format("{} refuses to limit its protocols to http and https",
                      kCurlLibrary)));
    }
    setopt(c, CURLOPT_URL, request.url.c_str());
    setopt(c, CURLOPT_NOSIGNAL, 1L);
    setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    setopt(c, CURLOPT_POST, 1L);
    setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
           static_cast<curl_off_t>(request.body.size()));
    setopt(c, CURLOPT_HTTPHEADER, headers.get());
    setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    setopt(c, CURLOPT_HEADERDATA, &answer);
    setopt(c, CURLOPT_WRITEFUNCTION, DiscardBody);
    setopt(c, CURLOPT_NOPROGRESS, 0L);
    setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    setopt(c, CURLOPT_XFERINFODATA, &cancelled_);

    CURLcode code = api.easy_perform(c);
    if (code != CURLE_OK) {
      return Error::Io(fmt::format("report send: {}", api.easy_strerror(code)));
    }
    long status = 0;
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    answer.response.status = static_cast<int>(status);
    return answer.response;
  }

  void Cancel() override { cancelled_.store(true); }

 private:
  // Fails the send for a reason that holds for every send: logs it the
  // first time only, so a host without a usable libcurl gets one line.
  Error Off(const Error& why) {
    if (!said_off_) {
      said_off_ = true;
      log::Errorf("error reports are off: {}", why);
    }
    return why.Wrap("report send");
  }

  const CurlLoader load_;
  bool said_off_ = false;  // only Post touches it, one call at a time
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<HttpTransport> NewCurlTransport(CurlLoader load) {
  return std::make_unique<CurlTransport>(std::move(load));
}

std::unique_ptr<HttpTransport> NewCurlTransport() {
  return NewCurlTransport(LoadCurl);
}

}  // namespace wh::reporting
