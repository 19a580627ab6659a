// Handlers of the command table, grouped by the folder that holds them.
#pragma once

#include <string>

#include "common/error.h"

class Session;

namespace handlers {
// Login (login_commands.cpp).
Status handleUSER(Session& s, const std::string& arg);
Status handlePASS(Session& s, const std::string& arg);

// Session and informational commands (session_commands.cpp).
Status handleAUTH(Session& s, const std::string& arg);
Status handlePROT(Session& s, const std::string& arg);
Status handlePBSZ(Session& s, const std::string& arg);
Status handleCLNT(Session& s, const std::string& arg);
Status handleFEAT(Session& s, const std::string& arg);
Status handleSYST(Session& s, const std::string& arg);
Status handleNOOP(Session& s, const std::string& arg);
Status handleOPTS(Session& s, const std::string& arg);
Status handleQUIT(Session& s, const std::string& arg);
Status handleAVBL(Session& s, const std::string& arg);
Status handleSTAT(Session& s, const std::string& arg);
Status handleSITE(Session& s, const std::string& arg);

// Working directory (ftp/files/directory_commands.cpp).
Status handleCWD(Session& s, const std::string& arg);
Status handleCDUP(Session& s, const std::string& arg);
Status handlePWD(Session& s, const std::string& arg);
Status handleMKD(Session& s, const std::string& arg);
Status handleRMD(Session& s, const std::string& arg);

// Data connections (ftp/data/data_commands.cpp); EPSV and EPRT share the
// handlers of PASV and PORT and tell themselves apart by the last command.
Status handlePASV(Session& s, const std::string& arg);
Status handlePORT(Session& s, const std::string& arg);
Status handleABOR(Session& s, const std::string& arg);

// Transfers and their settings (ftp/data/transfer_commands.cpp).
Status handleTYPE(Session& s, const std::string& arg);
Status handleREST(Session& s, const std::string& arg);
Status handleRETR(Session& s, const std::string& arg);
Status handleSTOR(Session& s, const std::string& arg);
Status handleAPPE(Session& s, const std::string& arg);

// Directory listings (ftp/data/listing_commands.cpp).
Status handleLIST(Session& s, const std::string& arg);
Status handleNLST(Session& s, const std::string& arg);
Status handleMLSD(Session& s, const std::string& arg);

// File management (ftp/files/file_commands.cpp).
Status handleDELE(Session& s, const std::string& arg);
Status handleRNFR(Session& s, const std::string& arg);
Status handleRNTO(Session& s, const std::string& arg);
Status handleSIZE(Session& s, const std::string& arg);
Status handleMDTM(Session& s, const std::string& arg);
Status handleMFMT(Session& s, const std::string& arg);
Status handleMLST(Session& s, const std::string& arg);
Status handleALLO(Session& s, const std::string& arg);
// STAT with a path: the entry, or a directory's entries, framed.
Status statPath(Session& s, const std::string& arg);

// Hash and combine refusals (ftp/files/hash_commands.cpp).
Status handleHashCommand(Session& s, const std::string& arg);
Status handleCOMB(Session& s, const std::string& arg);
}  // namespace handlers
