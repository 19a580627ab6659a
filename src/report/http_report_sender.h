// Reports sent as JSON POST requests to the management service over plain
// HTTP/1.1. One sender serves every thread of the process.
#pragma once

#include <curl/curl.h>

#include <mutex>
#include <string>
#include <vector>

#include "report/report_sender.h"

struct HttpReportTimeouts {
  long connectMs = 500;  // to establish the TCP connection
  long totalMs = 1000;   // for the whole request, connection included
};

class HttpReportSender : public ReportSender {
 public:
  // baseUrl is scheme, host and port, e.g. "http://127.0.0.1:4050".
  HttpReportSender(std::string baseUrl, HttpReportTimeouts timeouts);
  ~HttpReportSender() override;
  HttpReportSender(const HttpReportSender&) = delete;
  HttpReportSender& operator=(const HttpReportSender&) = delete;

  // POST /api/internal/log/add; returns once answered or failed.
  void reportActivityLog(const std::string& type, const std::string& ip, const std::string& message) override;
  // POST /api/internal/notify; returns once answered or failed.
  void reportNotification(const std::string& username, const std::string& message,
                          const std::string& notifyType) override;

 private:
  // Sends body to path; every failure and every status is ignored.
  void post(const char* path, const std::string& body);
  // A handle from the free list, or a new one (null if curl cannot make one).
  CURL* takeHandle();
  void giveBack(CURL* handle);

  const std::string baseUrl_;
  const HttpReportTimeouts timeouts_;
  curl_slist* headers_ = nullptr;  // read-only after construction

  // Idle easy handles, each keeping its own live connection to the service.
  // Taken and given back under the lock, used without it, so a request that
  // hangs holds up only its own caller.
  std::mutex poolMutex_;
  std::vector<CURL*> freeHandles_;  // guarded by poolMutex_
};
