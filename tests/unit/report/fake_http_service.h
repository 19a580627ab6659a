// A stand-in for the management service: an HTTP/1.1 listener on an
// ephemeral loopback port that records every request it reads.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedRequest {
  int connection = 0;       // index of the TCP connection it came on, from 0
  std::string requestLine;  // "POST /path HTTP/1.1"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

enum class ServiceBehaviour {
  Answer,             // answers every request with the given status, keeps the connection
  AnswerThenClose,    // answers, then closes the connection without saying so
  NeverAnswer,        // reads requests and never writes anything
};

class FakeHttpService {
 public:
  explicit FakeHttpService(ServiceBehaviour behaviour = ServiceBehaviour::Answer, int status = 200);
  ~FakeHttpService();

  std::string baseUrl() const;
  int connectionsAccepted() const { return connections_.load(); }
  std::vector<RecordedRequest> requests();
  // Shuts every accepted connection down, ending any request left hanging.
  void closeConnections();

 private:
  void acceptLoop();
  void serve(int fd, int connection);
  bool answer(int fd);

  const ServiceBehaviour behaviour_;
  const int status_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;

  std::mutex mutex_;
  std::vector<RecordedRequest> requests_;  // guarded by mutex_
  std::vector<int> connectionFds_;         // guarded by mutex_
  std::vector<std::thread> connectionThreads_;  // guarded by mutex_
};

// A loopback port on which nothing listens (bound once, then released).
int unusedLoopbackPort();
