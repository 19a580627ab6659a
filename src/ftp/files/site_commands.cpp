#include "ftp/files/site_commands.h"

#include "ftp/control/command_handlers.h"

namespace {
// CHMOD, CHOWN, SYMLINK, MKDIR and RMDIR act on the session's file system;
// until they are served they answer 502.
constexpr SiteCommand kSiteCommands[] = {
    {"CHMOD", handlers::handleNotYet},  {"CHOWN", handlers::handleNotYet}, {"SYMLINK", handlers::handleNotYet},
    {"MKDIR", handlers::handleNotYet},  {"RMDIR", handlers::handleNotYet},
};
}  // namespace

const SiteCommand* findSiteCommand(std::string_view name) {
  for (const SiteCommand& c : kSiteCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}
