// SITE CHMOD, CHOWN, SYMLINK, MKDIR and RMDIR: each gets what follows the
// subcommand name and one space.
#include <algorithm>

#include "ftp/control/session.h"
#include "ftp/files/number_parsers.h"
#include "ftp/files/site_commands.h"

namespace site {
// Only the first space splits, so "755 /a b" gives mode text "755" and path "/a b". Every handler
// sends its own reply and returns an empty Status, so its failures end in a reply rather than in
// the caller.
Status handleCHMOD(Session& s, const std::string& rest) {
  const size_t space = rest.find(' ');
  if (space == std::string::npos) {
    s.reply(501, "bad command");
    return {};
  }
  auto mode = parseOctal32(rest.substr(0, space));
  if (!mode) {
    s.reply(550, mode.error().text);
    return {};
  }
  if (Status st = s.fileSystem()->Chmod(s.resolve(rest.substr(space + 1)), *mode); !st) {
    s.reply(550, st.error().text);
  } else {
    s.reply(200, "SITE CHMOD command successful");
  }
  return {};
}

Status handleCHOWN(Session& s, const std::string& rest) {
  // Exactly one space is required, so neither the owner nor the path may contain spaces.
  if (std::count(rest.begin(), rest.end(), ' ') != 1) {
    s.reply(501, "bad command");
    return {};
  }
  const size_t space = rest.find(' ');
  const std::string owner = rest.substr(0, space);
  const size_t colon = owner.find(':');
  // "1000:100" gives uid text "1000" and gid text "100"; with a second colon, as in "1000:100:x",
  // the gid text stops at that colon.
  const int uid = parseSigned32(owner.substr(0, colon)).value_or(0);
  int gid = 0;
  if (colon != std::string::npos) {
    const size_t next = owner.find(':', colon + 1);
    // next - colon - 1 is the length between the two colons; with no second colon, npos is passed
    // as the count and the rest of the owner text is taken.
    gid = parseSigned32(owner.substr(colon + 1, next == std::string::npos ? next : next - colon - 1)).value_or(0);
  }
  if (Status st = s.fileSystem()->Chown(s.resolve(rest.substr(space + 1)), uid, gid); !st) {
    s.reply(550, "Couldn't chown: " + st.error().text);
  } else {
    s.reply(200, "Done !");
  }
  return {};
}

Status handleSYMLINK(Session& s, const std::string& rest) {
  // The argument count is checked first, so a malformed line gets 501 before the 502.
  if (std::count(rest.begin(), rest.end(), ' ') != 1) {
    s.reply(501, "bad command");
    return {};
  }
  // The session file system cannot create links.
  s.reply(502, "This extension hasn't been implemented !");
  return {};
}

Status handleMKDIR(Session& s, const std::string& rest) {
  if (rest.empty()) {
    s.reply(500, "Missing path");
    return {};
  }
  // The reply reports the resolved session path, not the argument as typed.
  const std::string path = s.resolve(rest);
  if (Status st = s.fileSystem()->MkdirAll(path, 0755); !st) {
    s.reply(550, "Couldn't create dir " + path + ": " + st.error().text);
  } else {
    s.reply(250, "Created dir " + path);
  }
  return {};
}

Status handleRMDIR(Session& s, const std::string& rest) {
  if (rest.empty()) {
    s.reply(500, "Missing path");
    return {};
  }
  const std::string path = s.resolve(rest);
  if (Status st = s.fileSystem()->RemoveAll(path); !st) {
    s.reply(550, "Couldn't remove dir " + path + ": " + st.error().text);
  } else {
    s.reply(250, "Removed dir " + path);
  }
  return {};
}
}  // namespace site
