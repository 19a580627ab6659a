// The copy step of RETR, STOR and APPE: file contents between a session
// file and the data connection, unchanged (binary) or with line ends
// converted (ASCII).
#pragma once

#include "common/error.h"
#include "ftp/control/ftp_file_system.h"
#include "ftp/control/settings.h"
#include "ftp/data/data_connection.h"

enum class CopyDirection { Download, Upload };

// Copies until the source ends. A failure is a network error "network
// error: error transferring data: <cause>". When nothing at all was
// copied, one empty write is made to the destination and its failure
// counts like any other.
Status copyFile(FileHandle& file, DataConnection& conn, TransferType type, CopyDirection direction);

// Empties an open file (the deferred truncation of STOR).
Status truncateFile(FileHandle& file);
