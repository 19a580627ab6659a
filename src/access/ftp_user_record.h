// Decoding of a virtual user's stored record.
#pragma once

#include <optional>
#include <string_view>

#include "fs/ftp_user.h"

// The record from its stored JSON text: members matched without regard to
// letter case, missing or null members left empty, other members ignored.
// No value when the text does not decode (not JSON, not an object, null
// included, or a member of another type).
std::optional<FtpUser> decodeFtpUser(std::string_view json);
