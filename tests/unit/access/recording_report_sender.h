// A ReportSender that keeps every report as one line of text.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "report/report_sender.h"

class RecordingReportSender : public ReportSender {
 public:
  void reportActivityLog(const std::string& type, const std::string& ip, const std::string& message) override {
    std::lock_guard lock(mu_);
    events.push_back("activity type=" + type + " ip=" + ip + " message=" + message);
  }
  void reportNotification(const std::string& username, const std::string& message,
                          const std::string& notifyType) override {
    std::lock_guard lock(mu_);
    events.push_back("notify username=" + username + " message=" + message + " type=" + notifyType);
  }

  // Reports as "activity ..." and "notify ..." lines; tests may append
  // their own events (log lines) to see the order.
  std::vector<std::string> events;

 private:
  std::mutex mu_;
};
