// The engine's settings, asked of the hooks once when listening starts.
#pragma once

#include <cstdint>
#include <string>

enum class TransferType { Ascii, Binary };

struct FtpEngineSettings {
  std::string listenAddr;  // "host:port"; host "0.0.0.0" listens on every address, dual-stack
  std::string publicHost;  // announced in passive replies; empty: the control connection's local address
  uint16_t passivePortStart = 0;
  uint16_t passivePortEnd = 0;
  bool activeFromAnyPort = false;  // false: active data connections start from activeLocalPort
  uint16_t activeLocalPort = 20;
  int idleTimeoutSeconds = 0;        // 0 becomes 900
  int connectionTimeoutSeconds = 0;  // 0 becomes 30
  int dataIdleTimeoutSeconds = 0;    // a transfer moving no byte this long fails; 0 becomes 900
  bool disableMLSD = false;
  bool disableMLST = false;
  bool disableMFMT = false;
  std::string banner;  // empty becomes the default banner
  bool tlsRequired = false;
  bool disableLISTArgs = false;
  bool disableSite = false;
  bool disableActiveMode = false;
  bool enableHASH = false;
  bool disableSTAT = false;
  bool disableSYST = false;
  bool enableCOMB = false;
  TransferType defaultTransferType = TransferType::Ascii;
  bool activeConnectionsCheck = true;   // the active peer must be the control peer
  bool passiveConnectionsCheck = true;  // the passive peer must be the control peer
};

inline constexpr int kDefaultIdleTimeoutSeconds = 900;
inline constexpr int kDefaultConnectionTimeoutSeconds = 30;
inline constexpr int kDefaultDataIdleTimeoutSeconds = 900;
inline constexpr const char* kDefaultBanner = "Quarlex FTP server: virtual and system accounts, each confined to its own root";

// Applies the engine's defaulting rule: zero time-outs and an empty banner.
inline void applySettingsDefaults(FtpEngineSettings& s) {
  if (s.idleTimeoutSeconds == 0) s.idleTimeoutSeconds = kDefaultIdleTimeoutSeconds;
  if (s.connectionTimeoutSeconds == 0) s.connectionTimeoutSeconds = kDefaultConnectionTimeoutSeconds;
  if (s.dataIdleTimeoutSeconds == 0) s.dataIdleTimeoutSeconds = kDefaultDataIdleTimeoutSeconds;
  if (s.banner.empty()) s.banner = kDefaultBanner;
}
