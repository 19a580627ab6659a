/*
 * Maps a SITE subcommand name to its handler through a fixed table of the five handlers declared
 * here and defined in site_file_commands.cpp.
 */
#include "ftp/files/site_commands.h"

namespace site {
Status handleCHMOD(Session& s, const std::string& rest);
Status handleCHOWN(Session& s, const std::string& rest);
Status handleSYMLINK(Session& s, const std::string& rest);
Status handleMKDIR(Session& s, const std::string& rest);
Status handleRMDIR(Session& s, const std::string& rest);
}  // namespace site

namespace {
constexpr SiteCommand kSiteCommands[] = {
    {"CHMOD", site::handleCHMOD}, {"CHOWN", site::handleCHOWN}, {"SYMLINK", site::handleSYMLINK},
    {"MKDIR", site::handleMKDIR}, {"RMDIR", site::handleRMDIR},
};
}  // namespace

// A linear, case-sensitive match; the returned pointer refers into the static table and stays
// valid for the whole run.
const SiteCommand* findSiteCommand(std::string_view name) {
  for (const SiteCommand& c : kSiteCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}
