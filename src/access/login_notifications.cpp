/*
 * Builds the login notification text with Markdown-style emphasis. The overload without a time
 * takes the current local time and delegates to the overload with an explicit time, which does all
 * the formatting.
 */
#include "access/login_notifications.h"

#include <cstdio>

std::string loginNotification(LoginOutcome outcome, const std::string& name, const std::string& from) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r rather than localtime, because logins arrive on many session threads at once.
  localtime_r(&now, &local);
  return loginNotification(outcome, name, from, local);
}

std::string loginNotification(LoginOutcome outcome, const std::string& name, const std::string& from,
                              const std::tm& t) {
  // 96 bytes holds six formatted int values with their separators, so snprintf does not truncate.
  char when[96];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  const bool ok = outcome == LoginOutcome::VirtualAccepted || outcome == LoginOutcome::SystemAccepted;
  const bool isVirtual = outcome == LoginOutcome::VirtualFailed || outcome == LoginOutcome::VirtualAccepted;
  std::string text = ok ? "\u2705 *FTP Login Success*\n" : "\U0001F6AB *FTP Login Failed*\n";
  text += "\U0001F464 User: `" + name + "` (" + (isVirtual ? "Virtual" : "System") + " Account)\n";
  text += "\U0001F310 IP: `" + from + "`\n";
  text += "\U0001F550 Time: `" + std::string(when) + "`\n";
  text += ok ? "\u2705 Status: `Success`" : "\u274C Status: `Failure`";
  return text;
}
