// One HTTP GET with libcurl, for the update check. Every request has a
// connect time-out, a time-out for the whole transfer and a cap on the size of
// the reply, so that no server (absent, slow, hostile) can hold a thread for
// long or make it read without end.
//
// Threads: a THttpClient belongs to the thread that created it. Call
// InitHttpGlobal() once on the main thread before the first client exists.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct THttpLimits {
  long ConnectTimeoutMs = 5000;
  long TotalTimeoutMs = 10000;
  std::size_t MaxReplyBytes = 16 * 1024;
};

struct THttpReply {
  bool Ok = false;
  long Status = 0;        // HTTP status, 0 when no reply came
  std::string Body;       // the reply body when Ok
  std::string Error;      // what went wrong when not Ok
};

// libcurl's process-wide set-up; safe to call more than once.
void InitHttpGlobal();

class THttpClient {
public:
  explicit THttpClient(const THttpLimits &limits);
  ~THttpClient();
  THttpClient(const THttpClient &) = delete;
  THttpClient &operator=(const THttpClient &) = delete;

  // GETs url (http or https only; redirects are not followed). A status of
  // 400 or more, a time-out or a reply over the cap is a failure.
  THttpReply Get(const std::string &url);

private:
  struct TCurlDeleter {
    void operator()(void *handle) const;
  };
  THttpLimits FLimits;
  std::unique_ptr<void, TCurlDeleter> FHandle;
};
