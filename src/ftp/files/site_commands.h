// SITE subcommands: a small table of their own.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

class Session;

struct SiteCommand {
  std::string_view name;
  Status (*handler)(Session& session, const std::string& rest);
};

// The subcommand for an upper-case name, or null.
const SiteCommand* findSiteCommand(std::string_view name);
