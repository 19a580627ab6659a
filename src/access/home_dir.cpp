/*
 * Resolves a system account's home directory through the reentrant getpwnam_r.
 */
#include "access/home_dir.h"

#include <pwd.h>

#include <cerrno>
#include <vector>

std::string systemHomeDir(const std::string& name) {
  if (name == "root") return "/root";
  std::vector<char> buf(1024);
  while (true) {
    passwd pw{};
    passwd* found = nullptr;
    const int rc = getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
    // ERANGE doubles the buffer up to 1 MiB; beyond that, or on any other lookup failure, the
    // "/home/" fallback applies.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc == 0 && found != nullptr && found->pw_dir != nullptr) return found->pw_dir;
    return "/home/" + name;
  }
}
