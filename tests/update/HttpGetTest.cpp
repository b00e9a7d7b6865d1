// The HTTP client under hostile replies: each one ends within its limits and
// says why it failed.
#include <gtest/gtest.h>

#include <chrono>

#include "TestHttpServer.h"
#include "update/HttpGet.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures on the steady clock, so a change of the wall clock during a request cannot bend the
// time limits checked below.
long MsSince(Clock::time_point start) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// With a 1024-byte cap, the 1024-byte body at /a is read whole while the 1025-byte one is refused;
// one second for connecting and for the whole request keeps the stall case short.
THttpLimits ShortLimits() {
  THttpLimits limits;
  limits.ConnectTimeoutMs = 1000;
  limits.TotalTimeoutMs = 1000;
  limits.MaxReplyBytes = 1024;
  return limits;
}

}  // namespace

TEST(HttpGet, ReadsABodyWithinTheCap) {
  InitHttpGlobal();
  TTestHttpServer server;
  server.Answer("/a", {200, std::string(1024, 'b')});
  THttpClient http(ShortLimits());
  // The query string reaches the server unchanged: the recorded target is "/a?x=1", not just the
  // path.
  const THttpReply reply = http.Get(server.BaseURL() + "/a?x=1");
  ASSERT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Body, std::string(1024, 'b'));
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"/a?x=1"});
  // The same client serves a second request.
  EXPECT_FALSE(http.Get(server.BaseURL() + "/missing").Ok);
}

// Every failing case must give no body and an error naming its cause, and must end in under 2500
// ms.
TEST(HttpGet, RefusesWhatItMustNotRead) {
  InitHttpGlobal();
  TTestHttpServer server;
  server.Answer("/long", {200, std::string(1025, 'b')});
  TTestReply flood;
  flood.Flood = true;
  server.Answer("/flood", flood);
  TTestReply stall;
  stall.Stall = true;
  server.Answer("/stall", stall);
  server.Answer("/error", {500, "[1001]"});

  struct TCase {
    std::string Path, ErrorPart;
  } cases[] = {
      {"/long", "larger than 1024 bytes"},  // announced length over the cap
      {"/flood", "larger than 1024 bytes"}, // no stated length, cut off while reading
      {"/stall", "timed out"},
      {"/error", "500"},
      {"/missing", "404"},
  };
  THttpClient http(ShortLimits());
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Path);
    const auto start = Clock::now();
    const THttpReply reply = http.Get(server.BaseURL() + c.Path);
    EXPECT_FALSE(reply.Ok);
    EXPECT_TRUE(reply.Body.empty());
    EXPECT_NE(reply.Error.find(c.ErrorPart), std::string::npos) << reply.Error;
    // 2500 ms is the 1000 ms total time-out plus 1500 ms of slack for scheduling.
    EXPECT_LT(MsSince(start), 2500);
  }
}

TEST(HttpGet, OnlyWebAddressesAreFetched) {
  InitHttpGlobal();
  THttpClient http(ShortLimits());
  // No server runs here: these schemes must be refused with an empty body whatever listens on
  // 127.0.0.1.
  for (const char *url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(url);
    const THttpReply reply = http.Get(url);
    EXPECT_FALSE(reply.Ok);
    EXPECT_TRUE(reply.Body.empty());
  }
}
