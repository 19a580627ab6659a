// PASV, EPSV, PORT, EPRT: preparing the data connection of the next
// transfer; ABOR: cutting a transfer or a prepared connection short.
#include "common/quote.h"
#include "ftp/control/command_handlers.h"
#include "ftp/control/net_io.h"
#include "ftp/control/session.h"
#include "ftp/data/address_parsers.h"
#include "ftp/data/transfer_connection.h"

namespace handlers {
namespace {
// Both settings are whole seconds. The first bounds the accept or the dial; the second bounds the
// no-progress wait of each read or write.
DataChannelTimeouts timeoutsOf(const Session& s) {
  return {std::chrono::seconds(s.settings().connectionTimeoutSeconds),
          std::chrono::seconds(s.settings().dataIdleTimeoutSeconds)};
}

// The check captures the session by reference and runs later, inside PassiveDataChannel::open. It
// therefore compares against the control peer at accept time, and the channel must not outlive the
// session.
PeerCheck peerCheckOf(Session& s, bool enforced) {
  if (!enforced) return [](const sockaddr_storage&) { return true; };
  return [&s](const sockaddr_storage& peer) { return sameHost(peer, s.peerAddress()); };
}

void install(Session& s, std::shared_ptr<FtpDataChannel> channel) {
  // Under transferLock, the previous setup is closed before it is replaced. A second PASV thus
  // stops the first listener and aborts any connection it made.
  std::lock_guard lock(s.transferLock());
  if (const auto& old = s.dataChannelLocked()) (void)old->close();
  s.setDataChannelLocked(std::move(channel));
}

// The control connection's local IPv4 address as four parts, or why not.
Result<std::vector<std::string>> passiveAddressParts(Session& s) {
  const std::string host = s.settings().publicHost.empty() ? addressText(s.localAddress()) : s.settings().publicHost;
  std::string kept = host;
  if (s.settings().publicHost.empty() && s.localAddress().ss_family == AF_INET6 && host.find(':') != std::string::npos) {
    // The address text of an IPv6 connection ("[::1]:21") up to its first ':'.
    kept = "[";
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = kept.find('.', start);
    parts.push_back(kept.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return fail("invalid passive IP " + quoteText(kept));
  return parts;
}
}  // namespace

Status handlePASV(Session& s, const std::string&) {
  // PASV and EPSV share this handler, and lastCommand tells them apart.
  const bool extended = s.lastCommand() == "EPSV";
  const FtpEngineSettings& cfg = s.settings();
  auto channel = PassiveDataChannel::listen(cfg.passivePortStart, cfg.passivePortEnd,
                                            peerCheckOf(s, cfg.passiveConnectionsCheck), timeoutsOf(s));
  if (!channel) {
    s.reply(421, "Could not listen for passive connection: " + channel.error().text);
    return {};
  }
  const int port = (*channel)->port();
  if (extended) {
    s.reply(229, "Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
  } else {
    auto parts = passiveAddressParts(s);
    if (!parts) {
      s.reply(421, "Could not listen for passive connection: " + parts.error().text);
      return {};  // the new listener closes with the channel
    }
    const auto& p = *parts;
    // The port goes out as two bytes: 50123 becomes 195,203, because 195 × 256 + 203 = 50123.
    s.reply(227, "Entering Passive Mode (" + p[0] + "," + p[1] + "," + p[2] + "," + p[3] + "," +
                     std::to_string(port / 256) + "," + std::to_string(port % 256) + ")");
  }
  install(s, std::move(*channel));
  return {};
}

Status handlePORT(Session& s, const std::string& arg) {
  const std::string name = s.lastCommand();
  // PORT and EPRT share this handler, and the command name picks the parser.
  auto addr = name == "EPRT" ? parseEprtArgument(arg) : parsePortArgument(arg);
  if (!addr) {
    s.reply(501, "Problem parsing " + arg + ": " + addr.error().text);
    return {};
  }
  const FtpEngineSettings& cfg = s.settings();
  // With the check on, a client may only name its own control-connection address, so the server
  // dials no other host.
  if (cfg.activeConnectionsCheck && !sameHost(*addr, s.peerAddress())) {
    s.reply(501, "Your request does not meet the configured security requirements");
    return {};
  }
  // 0 lets the kernel choose the source port.
  const uint16_t localPort = cfg.activeFromAnyPort ? 0 : cfg.activeLocalPort;
  install(s, std::make_shared<ActiveDataChannel>(*addr, localPort, timeoutsOf(s)));
  s.reply(200, name + " command successful");
  return {};
}

Status handleABOR(Session& s, const std::string&) {
  std::lock_guard lock(s.transferLock());
  if (s.dataChannelLocked()) {
    // This is read before the setup is closed. Only a transfer in progress gets the 426 reply
    // ahead of the 226.
    const bool wasOpen = s.transferOpenLocked();
    // The aborted flag lets the transfer thread see that ABOR has answered, so it sends no error
    // reply of its own.
    s.setAbortedLocked(true);
    (void)closeDataSetupLocked(s);
    if (wasOpen) s.reply(426, "Connection closed; transfer aborted");
  }
  // The 226 is sent in every case, even when no data setup existed.
  s.reply(226, "ABOR successful; closing transfer connection");
  return {};
}
}  // namespace handlers
