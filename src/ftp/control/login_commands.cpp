// USER and PASS: the engine's side of the login dialogue; the hooks decide.
#include "ftp/control/command_handlers.h"
#include "ftp/control/session.h"

namespace handlers {
Status handleUSER(Session& s, const std::string& arg) {
  // A refusal from PreAuthUser ends the session: the 530 reply goes out, then the control
  // connection is closed.
  if (Status st = s.hooks().PreAuthUser(s.info(), arg); !st) {
    s.reply(530, "User rejected: " + st.error().text);
    s.closeControl();
    return {};
  }
  // The name is kept for PASS, which hands it to AuthUser.
  s.setUserName(arg);
  s.reply(331, "OK");
  return {};
}

Status handlePASS(Session& s, const std::string& arg) {
  auto fs = s.hooks().AuthUser(s.info(), s.userName(), arg);
  if (!fs) {
    s.reply(530, "Authentication error: " + fs.error().text);
    s.closeControl();
    return {};
  }
  // A null file system without a failure is answered as an engine fault, and the control
  // connection is closed as well.
  if (*fs == nullptr) {
    s.reply(530, "Unexpected exception (driver is nil)");
    s.closeControl();
    return {};
  }
  s.setFileSystem(std::move(*fs));
  s.reply(230, "Password ok, continue");
  return {};
}
}  // namespace handlers
