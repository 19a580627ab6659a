// The texts of the login notifications sent to the management service.
#pragma once

#include <ctime>
#include <string>

enum class LoginOutcome { VirtualFailed, VirtualAccepted, SystemFailed, SystemAccepted };

// The notification message for a login outcome, with the login name, the
// remote address with its port, and the local time given (default: now).
std::string loginNotification(LoginOutcome outcome, const std::string& name, const std::string& from);
std::string loginNotification(LoginOutcome outcome, const std::string& name, const std::string& from,
                              const std::tm& localTime);
