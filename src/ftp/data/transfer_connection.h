// The open and close steps around every transfer and listing, and the
// replies written with them. Both run under the session's transferLock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "ftp/data/data_connection.h"

class Session;

// Opens the session's data-connection setup: 150 and the connection, or a
// failure whose reply (550 or 425) is already written, or left out after
// ABOR. The description ("RETR a.txt") is shown by STAT meanwhile.
Result<std::shared_ptr<DataConnection>> openDataConnection(Session& s, const std::string& description);

// Closes the setup and writes the transfer's final reply: 226, or 550 with
// the transfer or close error; nothing after ABOR.
void closeDataConnection(Session& s, const std::optional<Error>& transferError);

// Closes and empties the slot without a reply. Caller holds transferLock.
Status closeDataSetupLocked(Session& s);
