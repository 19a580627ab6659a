// Parsers of the PORT and EPRT arguments: pure functions over the text.
#pragma once

#include <sys/socket.h>

#include <string_view>

#include "common/error.h"

// "h1,h2,h3,h4,p1,p2" -> the client's data address.
Result<sockaddr_storage> parsePortArgument(std::string_view arg);

// "|1|192.0.2.7|5000|" or "|2|::1|5000|" -> the client's data address.
Result<sockaddr_storage> parseEprtArgument(std::string_view arg);
