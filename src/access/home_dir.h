#pragma once

#include <string>

// A system account's root directory: "/root" for "root" without a lookup,
// else the passwd home directory, else "/home/" + name.
std::string systemHomeDir(const std::string& name);
