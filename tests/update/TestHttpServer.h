// A small HTTP/1.1 server on 127.0.0.1 for the update tests. It runs on its
// own threads, answers each request by the longest matching path prefix and
// records every request target. Besides plain replies it can stall (accept
// and never answer) or flood (send a body without end).
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TTestReply {
  int Status = 200;
  std::string Body;
  bool Stall = false;  // read the request, then send nothing until the server stops
  bool Flood = false;  // send a body of no stated length until the client gives up
};

class TTestHttpServer {
public:
  TTestHttpServer();
  ~TTestHttpServer();
  TTestHttpServer(const TTestHttpServer &) = delete;
  TTestHttpServer &operator=(const TTestHttpServer &) = delete;

  int Port() const { return FPort; }
  std::string BaseURL() const;

  // Requests whose target starts with prefix get reply; the rest get 404.
  void Answer(const std::string &prefix, TTestReply reply);

  std::vector<std::string> Requests() const;
  int CountRequests(const std::string &prefix) const;
  void ClearRequests();

private:
  void AcceptLoop();
  void Serve(int fd);
  bool WaitFor(int fd, short events) const;  // false when the server stops
  TTestReply ReplyFor(const std::string &target) const;

  int FListen = -1;
  int FStop[2] = {-1, -1};
  int FPort = 0;
  mutable std::mutex FLock;
  std::map<std::string, TTestReply> FReplies;
  std::vector<std::string> FRequests;
  std::vector<std::thread> FThreads;
  std::thread FAcceptThread;
};
