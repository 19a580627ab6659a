// Commands that describe the server or the session, or change only
// session settings. None of them touches a file.
#include <chrono>

#include "ftp/control/command_handlers.h"
#include "ftp/control/command_line.h"
#include "ftp/control/reply_format.h"
#include "ftp/control/session.h"
#include "ftp/files/site_commands.h"

namespace handlers {
namespace {
// Splits at the first space into the word, upper-cased, and the rest as typed. "utf8 on" gives
// ("UTF8", "on"); a word alone gives an empty rest.
std::pair<std::string, std::string> splitWord(const std::string& arg) {
  const size_t space = arg.find(' ');
  if (space == std::string::npos) return {toUpperAscii(arg), ""};
  return {toUpperAscii(arg.substr(0, space)), arg.substr(space + 1)};
}

bool hasTlsConfig(Session& s) {
  // TLS counts as configured only when the hook succeeds and returns a non-null config.
  auto tls = s.hooks().GetTLSConfig();
  return tls && *tls != nullptr;
}
}  // namespace

Status handleFEAT(Session& s, const std::string&) {
  const FtpEngineSettings& cfg = s.settings();
  // The feature list follows the settings: EPSV is always listed, EPRT only while active mode is
  // on.
  std::vector<std::string> features = {"CLNT", "UTF8", "SIZE", "MDTM", "REST STREAM"};
  if (!cfg.disableActiveMode) features.push_back("EPRT");
  features.push_back("EPSV");
  if (!cfg.disableMLSD) features.push_back("MLSD");
  if (!cfg.disableMLST) features.push_back("MLST");
  if (!cfg.disableMFMT) features.push_back("MFMT");
  if (hasTlsConfig(s)) {
    features.insert(features.end(), {"AUTH TLS", "PBSZ", "PROT"});
  }
  if (cfg.enableHASH) {
    features.insert(features.end(), {"HASH SHA-256;SHA-512;SHA-1;MD5;CRC32", "XCRC", "MD5", "XMD5", "XSHA",
                                     "XSHA1", "XSHA256", "XSHA512"});
  }
  if (cfg.enableCOMB) features.push_back("COMB");
  // The opening and feature lines go out raw, each feature indented one space, and reply writes
  // the closing "211 end" as a separate write.
  s.rawLine("211- These are my features");
  for (const std::string& f : features) s.rawLine(" " + f);
  s.reply(211, "end");
  return {};
}

Status handleSYST(Session& s, const std::string&) {
  if (s.settings().disableSYST) {
    s.reply(502, "SYST is disabled");
    return {};
  }
  s.reply(215, "UNIX Type: L8");
  return {};
}

Status handleNOOP(Session& s, const std::string&) {
  s.reply(200, "OK");
  return {};
}

Status handleCLNT(Session& s, const std::string&) {
  s.reply(200, "Good to know");
  return {};
}

Status handleOPTS(Session& s, const std::string& arg) {
  // HASH belongs to the hash commands, which are off: it is unknown here.
  if (splitWord(arg).first == "UTF8") {
    s.reply(200, "I'm in UTF8 only anyway");
  } else {
    s.reply(500, "Don't know this option");
  }
  return {};
}

Status handlePBSZ(Session& s, const std::string&) {
  s.reply(200, "Whatever");
  return {};
}

Status handlePROT(Session& s, const std::string& arg) {
  // Only "P" turns TLS on for data; any other argument, the empty one included, turns it off, and
  // both reply 200.
  s.setTlsOnData(arg == "P");
  s.reply(200, "OK");
  return {};
}

Status handleAUTH(Session& s, const std::string&) {
  auto tls = s.hooks().GetTLSConfig();
  const std::string why = tls ? "no TLS configuration is available" : tls.error().text;
  s.reply(550, "Cannot get a TLS config: " + why);
  return {};
}

Status handleAVBL(Session& s, const std::string&) {
  // The session's file system offers no free-space query.
  s.reply(202, "This extension hasn't been implemented !");
  return {};
}

Status handleQUIT(Session& s, const std::string&) {
  // Waits for a running transfer so its reply comes before Goodbye, then closes the control
  // connection; the session ends at its next read.
  s.waitForTransfer();
  s.reply(221, "Goodbye");
  s.closeControl();
  return {};
}

Status handleSTAT(Session& s, const std::string& arg) {
  if (!arg.empty()) return statPath(s, arg);
  // Taken first: a transfer waiting for its data connection holds the lock,
  // and the reply tells the session's age when it is written.
  std::lock_guard lock(s.transferLock());
  // Elapsed time is clamped at 0, so a clock set back shows "0s"; 125 seconds reads "2m5s".
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() -
                                                                        s.connectionTime());
  std::vector<std::string> lines;
  lines.push_back("Connected to " + s.settings().listenAddr + " from " + s.info().remoteAddr() + " for " +
                  formatDuration(std::max<int64_t>(0, elapsed.count())));
  const std::string user = s.userName();
  lines.push_back(user.empty() ? "Not logged in yet" : "Logged in as " + user);
  // The data channel is described only while a transfer opened it and the setup still exists.
  if (s.transferOpenLocked() && s.dataChannelLocked()) {
    lines.push_back("Transfer connection open");
    lines.push_back(s.dataChannelLocked()->description());
  }
  lines.push_back(s.settings().banner);
  s.replyFramed(211, "Server status", lines);
  return {};
}

Status handleSITE(Session& s, const std::string& arg) {
  auto [sub, rest] = splitWord(arg);
  // The upper-cased first word picks the subcommand and the rest goes to it unchanged; an unknown
  // word is echoed upper-cased.
  if (const SiteCommand* cmd = findSiteCommand(sub)) return cmd->handler(s, rest);
  s.reply(500, "Unknown SITE subcommand: " + sub);
  return {};
}

}  // namespace handlers
