// The working directory and the directory commands: CWD, CDUP, PWD, MKD
// and RMD. Every path reaches the file system through resolvePath.
#include "ftp/control/command_handlers.h"
#include "ftp/control/session.h"
#include "ftp/files/path_resolution.h"

namespace handlers {
Status handleCWD(Session& s, const std::string& arg) {
  const std::string path = s.resolve(arg);
  auto info = s.fileSystem()->Stat(path);
  if (!info) {
    s.reply(550, "CD issue: " + info.error().text);
  } else if (!info->isDir) {
    s.reply(550, "Can't change directory to " + path + ": Not a Directory");
  } else {
    s.setCurrentDir(path);
    s.reply(250, "CD worked on " + path);
  }
  return {};
}

Status handleCDUP(Session& s, const std::string&) {
  const std::string parent = parentPath(s.currentDir());
  if (auto info = s.fileSystem()->Stat(parent); !info) {
    s.reply(550, "CDUP issue: " + info.error().text);
    return {};
  }
  s.setCurrentDir(parent);
  s.reply(250, "CDUP worked on " + parent);
  return {};
}

Status handlePWD(Session& s, const std::string&) {
  s.reply(257, "\"" + doubleQuotes(s.currentDir()) + "\" is the current directory");
  return {};
}

Status handleMKD(Session& s, const std::string& arg) {
  const std::string path = s.resolve(arg);
  const std::string shown = doubleQuotes(path);
  if (Status st = s.fileSystem()->Mkdir(path, 0755); !st) {
    s.reply(550, "Could not create \"" + shown + "\" : " + st.error().text);
  } else {
    s.reply(257, "Created dir \"" + shown + "\"");
  }
  return {};
}

Status handleRMD(Session& s, const std::string& arg) {
  // The session file system has no directory-only removal: this removes
  // an empty directory or a file, like DELE.
  const std::string path = s.resolve(arg);
  if (Status st = s.fileSystem()->Remove(path); !st) {
    s.reply(550, "Could not delete dir " + path + ": " + st.error().text);
  } else {
    s.reply(250, "Deleted dir " + path);
  }
  return {};
}
}  // namespace handlers
