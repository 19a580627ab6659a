// A user record: a virtual account from the users store, or a system
// account built at login (password empty, owner "system").
#pragma once

#include <string>

struct FtpUser {
  std::string username;
  std::string password;
  std::string root_dir;
  std::string owner;
};
