// The file-hash and file-combining commands are switched off: they answer
// with a refusal before looking at their argument.
#include "ftp/control/command_handlers.h"
#include "ftp/control/session.h"

namespace handlers {
Status handleHashCommand(Session& s, const std::string&) {
  s.reply(502, "File hash support is disabled");
  return {};
}

Status handleCOMB(Session& s, const std::string&) {
  s.reply(502, "COMB support is disabled");
  return {};
}
}  // namespace handlers
