#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

// Reason phrase for the status line; any code other than 200, 404 and 500 gets the word "Status".
const char *Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

TTestHttpServer::TTestHttpServer() {
  // The pipe is the stop signal: once a byte is written, its read end stays readable, so every
  // later poll on it returns at once.
  if (pipe(FStop) != 0) throw std::runtime_error("pipe failed");
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListen < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname then reads the chosen one back into
  // addr for FPort.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(FListen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(FListen, 16) != 0 ||
      getsockname(FListen, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    throw std::runtime_error(std::string("cannot listen: ") + strerror(errno));
  FPort = ntohs(addr.sin_port);
  // Started last, after the listener and FPort are ready, so the thread never sees a half-built
  // server.
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TTestHttpServer::~TTestHttpServer() {
  const char stop = 's';
  (void)!write(FStop[1], &stop, 1);
  // The accept loop must have ended before FThreads is walked, since it is that vector's only
  // writer; stalled connections end too, because they wait on the same stop pipe.
  FAcceptThread.join();
  for (std::thread &t : FThreads) t.join();
  close(FListen);
  close(FStop[0]);
  close(FStop[1]);
}

std::string TTestHttpServer::BaseURL() const {
  return "http://127.0.0.1:" + std::to_string(FPort);
}

void TTestHttpServer::Answer(const std::string &prefix, TTestReply reply) {
  std::lock_guard lock(FLock);
  FReplies[prefix] = std::move(reply);
}

std::vector<std::string> TTestHttpServer::Requests() const {
  std::lock_guard lock(FLock);
  return FRequests;
}

int TTestHttpServer::CountRequests(const std::string &prefix) const {
  std::lock_guard lock(FLock);
  int n = 0;
  // rfind(prefix, 0) == 0 is a starts-with test, and the bool adds as 0 or 1.
  for (const std::string &r : FRequests) n += r.rfind(prefix, 0) == 0;
  return n;
}

void TTestHttpServer::ClearRequests() {
  std::lock_guard lock(FLock);
  FRequests.clear();
}

// Blocks with no time-out until fd is ready or the stop pipe is readable. Stop is checked first,
// so shutdown wins when both are ready. A poll error other than EINTR also returns false and ends
// the caller.
bool TTestHttpServer::WaitFor(int fd, short events) const {
  pollfd fds[2] = {{fd, events, 0}, {FStop[0], POLLIN, 0}};
  while (true) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

void TTestHttpServer::AcceptLoop() {
  while (WaitFor(FListen, POLLIN)) {
    const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is dropped and the loop goes back to waiting.
    if (fd < 0) continue;
    // Only the accept thread touches FThreads until the destructor joins it.
    FThreads.emplace_back([this, fd] {
      Serve(fd);
      close(fd);
    });
  }
}

// Longest matching prefix wins: with "/a" and "/ab" registered, "/abc" gets the reply for "/ab". A
// copy is returned so the caller can use it after the lock is released; with no match the result
// is 404 with body "not found".
TTestReply TTestHttpServer::ReplyFor(const std::string &target) const {
  std::lock_guard lock(FLock);
  const TTestReply *best = nullptr;
  size_t bestLength = 0;
  for (const auto &[prefix, reply] : FReplies)
    if (target.rfind(prefix, 0) == 0 && (!best || prefix.size() > bestLength)) {
      best = &reply;
      bestLength = prefix.size();
    }
  if (best) return *best;
  TTestReply missing;
  missing.Status = 404;
  missing.Body = "not found";
  return missing;
}

void TTestHttpServer::Serve(int fd) {
  std::string request;
  char buffer[4096];
  // Reads until the blank line that ends the head. A head over 64 KiB, a closed connection or a
  // stop ends the connection with no reply; anything after the head is ignored.
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (request.size() > 65536 || !WaitFor(fd, POLLIN)) return;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, size_t(n));
  }
  // "GET <target> HTTP/1.1"
  const size_t first = request.find(' ');
  const size_t second = request.find(' ', first + 1);
  // A head without two spaces is dropped unanswered and unrecorded.
  if (first == std::string::npos || second == std::string::npos) return;
  const std::string target = request.substr(first + 1, second - first - 1);
  {
    std::lock_guard lock(FLock);
    // Recorded before the reply is chosen, so stalled and flooded requests are counted too.
    FRequests.push_back(target);
  }
  const TTestReply reply = ReplyFor(target);

  // Sends every byte, waiting for the socket to be writable before each send; false on stop or on
  // a failed send. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
  auto sendAll = [&](const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
      if (!WaitFor(fd, POLLOUT)) return false;
      const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  };

  if (reply.Stall) {
    // Keeps the connection open with nothing sent until the destructor writes to the stop pipe.
    WaitFor(FStop[0], POLLIN);  // until the server stops
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(reply.Status) + " " + Reason(reply.Status) +
                     "\r\nContent-Type: text/plain\r\nConnection: close\r\n";
  // No Content-Length, so the body has no stated end; 64 KiB chunks go out until a send fails (the
  // client closed) or the server stops.
  if (reply.Flood) {
    if (!sendAll(head + "\r\n")) return;
    const std::string chunk(64 * 1024, 'x');
    while (sendAll(chunk)) {
    }
    return;
  }
  // Plain replies state their length, so the client reads exactly the body.
  head += "Content-Length: " + std::to_string(reply.Body.size()) + "\r\n\r\n";
  sendAll(head + reply.Body);
}
