#include "update/HttpGet.h"

#include <curl/curl.h>

#include <mutex>

namespace {

struct TSink {
  std::string *Body;
  std::size_t Max;
  bool Overflow = false;
};

size_t WriteBody(char *data, size_t size, size_t count, void *user) {
  auto *sink = static_cast<TSink *>(user);
  const size_t n = size * count;
  if (sink->Body->size() + n > sink->Max) {
    sink->Overflow = true;
    return 0;  // makes curl end the transfer with CURLE_WRITE_ERROR
  }
  sink->Body->append(data, n);
  return n;
}

}  // namespace

void InitHttpGlobal() {
  // curl_global_init is not thread-safe in every libcurl build; it runs once,
  // from the main thread. There is no matching cleanup: a request thread may
  // still be running when the program ends, and the process ends anyway.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void THttpClient::TCurlDeleter::operator()(void *handle) const {
  curl_easy_cleanup(static_cast<CURL *>(handle));
}

THttpClient::THttpClient(const THttpLimits &limits)
    : FLimits(limits), FHandle(curl_easy_init()) {}

THttpClient::~THttpClient() = default;

THttpReply THttpClient::Get(const std::string &url) {
  THttpReply reply;
  CURL *curl = static_cast<CURL *>(FHandle.get());
  if (!curl) {
    reply.Error = "cannot create an HTTP client";
    return reply;
  }
  curl_easy_reset(curl);

  std::string body;
  TSink sink{&body, FLimits.MaxReplyBytes};
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // No signals from a worker thread; the threaded resolver still honours the
  // time-outs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, FLimits.ConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, FLimits.TotalTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(FLimits.MaxReplyBytes));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Kestrova/1.0");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.Status);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  if (rc == CURLE_OK) {
    reply.Ok = true;
    reply.Body = std::move(body);
  } else if (sink.Overflow || rc == CURLE_FILESIZE_EXCEEDED) {
    reply.Error = "reply larger than " + std::to_string(FLimits.MaxReplyBytes) + " bytes";
  } else {
    reply.Error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  }
  return reply;
}
