// The configuration file: one JSON object, read once at start-up.
#pragma once

#include <cstdint>
#include <string>

struct Config {
  std::string FtpPort;   // the port text exactly as written ("2121", "2121.0"); never empty after loadConfig
  std::string TimeZone;  // read and never used
};

// Reads the first JSON value of the file at path. A file that cannot be
// opened gives port "21" silently; a file that does not decode logs
// "[CONFIG] Error decoding config: ..." and gives port "21". Every opened
// file ends with the line "[CONFIG] Loaded configuration: ftp_port=...".
Config loadConfig(const std::string& path);

// The port text as a base-10 integer (optional sign, digits only), clamped
// to the 64-bit range. Any other text counts as 0, and 0 becomes 21. The
// result need not be a valid TCP port.
int64_t portNumber(const std::string& portText);
