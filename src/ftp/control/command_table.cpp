/*
 * Holds the command table and resolves command words against it. lookup first tries an exact match
 * through find, then falls back to a suffix match. standardCommandTable builds the standard rows
 * once and shares them. Aliases such as XCWD or EPSV reuse another row's handler, so the handler
 * alone does not tell which word was sent.
 */
#include "ftp/control/command_table.h"

#include "ftp/control/command_handlers.h"

const Command* CommandTable::find(std::string_view word) const {
  // A linear scan with an exact, case-sensitive comparison, so the word must already be
  // upper-cased; if two rows share a name, the first one wins.
  for (const Command& c : commands_) {
    if (c.name == word) return &c;
  }
  return nullptr;
}

const Command* CommandTable::lookup(std::string_view word) const {
  if (const Command* c = find(word)) return c;
  // Only reached for words not in the table; for example "XXABOR" is not a row, but it ends with
  // "ABOR" and so gets ABOR's row.
  for (std::string_view suffix : {"ABOR", "STAT", "QUIT"}) {
    if (word.ends_with(suffix)) return find(suffix);
  }
  return nullptr;
}

std::vector<Command> standardCommands() {
  using namespace handlers;
  // Y and N only shorten the three flag columns: open, transfer and priority.
  constexpr bool Y = true, N = false;
  return {
      // name       handler           open transfer priority
      {"USER", handleUSER, Y, N, N},
      {"PASS", handlePASS, Y, N, N},
      {"AUTH", handleAUTH, Y, N, N},
      {"PROT", handlePROT, Y, N, N},
      {"PBSZ", handlePBSZ, Y, N, N},
      {"CLNT", handleCLNT, Y, N, N},
      {"FEAT", handleFEAT, Y, N, N},
      {"SYST", handleSYST, Y, N, N},
      {"NOOP", handleNOOP, Y, N, N},
      {"OPTS", handleOPTS, Y, N, N},
      {"QUIT", handleQUIT, Y, N, Y},
      {"AVBL", handleAVBL, N, N, N},
      {"STAT", handleSTAT, N, N, Y},
      {"SITE", handleSITE, N, N, N},
      {"ABOR", handleABOR, N, N, Y},
      {"SIZE", handleSIZE, N, N, N},
      {"MDTM", handleMDTM, N, N, N},
      {"MFMT", handleMFMT, N, N, N},
      {"DELE", handleDELE, N, N, N},
      {"RNFR", handleRNFR, N, N, N},
      {"RNTO", handleRNTO, N, N, N},
      {"ALLO", handleALLO, N, N, N},
      {"MLST", handleMLST, N, N, N},
      {"RETR", handleRETR, N, Y, N},
      {"STOR", handleSTOR, N, Y, N},
      {"APPE", handleAPPE, N, Y, N},
      {"REST", handleREST, N, N, N},
      {"TYPE", handleTYPE, N, N, N},
      {"LIST", handleLIST, N, Y, N},
      {"NLST", handleNLST, N, Y, N},
      {"MLSD", handleMLSD, N, Y, N},
      {"PASV", handlePASV, N, N, N},
      {"EPSV", handlePASV, N, N, N},
      {"PORT", handlePORT, N, N, N},
      {"EPRT", handlePORT, N, N, N},
      {"CWD", handleCWD, N, N, N},
      {"XCWD", handleCWD, N, N, N},
      {"PWD", handlePWD, N, N, N},
      {"XPWD", handlePWD, N, N, N},
      {"CDUP", handleCDUP, N, N, N},
      {"MKD", handleMKD, N, N, N},
      {"XMKD", handleMKD, N, N, N},
      {"RMD", handleRMD, N, N, N},
      {"XRMD", handleRMD, N, N, N},
      {"HASH", handleHashCommand, N, N, N},
      {"XCRC", handleHashCommand, N, N, N},
      {"MD5", handleHashCommand, N, N, N},
      {"XMD5", handleHashCommand, N, N, N},
      {"XSHA", handleHashCommand, N, N, N},
      {"XSHA1", handleHashCommand, N, N, N},
      {"XSHA256", handleHashCommand, N, N, N},
      {"XSHA512", handleHashCommand, N, N, N},
      {"COMB", handleCOMB, N, N, N},
  };
}

// Built on the first call; a function-local static is initialized once, even when several threads
// call at the same time.
const CommandTable& standardCommandTable() {
  static const CommandTable table(standardCommands());
  return table;
}
