// Reports to the management service: activity-log entries and
// notifications. Each call returns once the service has answered or the
// request has failed; failures are ignored. Safe from any thread.
#pragma once

#include <string>

class ReportSender {
 public:
  virtual ~ReportSender() = default;
  virtual void reportActivityLog(const std::string& type, const std::string& ip, const std::string& message) = 0;
  virtual void reportNotification(const std::string& username, const std::string& message,
                                  const std::string& notifyType) = 0;
};
