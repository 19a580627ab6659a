// Every fixed path, address and port of the product, in one place. Only
// main passes them down; components take them as values.
#pragma once

#include <cstdint>

namespace product {
inline constexpr const char* kConfigDir = "/home/root/quarlex/config";
inline constexpr const char* kConfigFile = "/home/root/quarlex/config/serverconfig.json";
inline constexpr const char* kUsersStore = "/home/root/quarlex/config/ftp_users.db";
inline constexpr const char* kIpBlockerStore = "/home/root/quarlex/config/ipblocker.db";
inline constexpr const char* kManagementUrl = "http://127.0.0.1:4050";
// A report not answered within these is abandoned (and ignored).
inline constexpr long kReportConnectTimeoutMs = 500;
inline constexpr long kReportTotalTimeoutMs = 1000;
inline constexpr uint16_t kPassivePortStart = 30000;
inline constexpr uint16_t kPassivePortEnd = 30100;
inline constexpr uint16_t kActiveDataPort = 20;
}  // namespace product
