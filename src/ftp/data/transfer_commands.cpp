// TYPE and REST, the session settings that shape a transfer; RETR, STOR
// and APPE, which move file contents over the data connection.
#include <cstdio>
#include <optional>

#include "ftp/control/command_handlers.h"
#include "ftp/control/session.h"
#include "ftp/data/transfer_connection.h"
#include "ftp/data/transfer_copy.h"
#include "ftp/data/transfer_parsers.h"

namespace handlers {
namespace {
enum class FileCommand { Retr, Stor, Appe };

// After ABOR the transfer's own failure replies are left out.
void replyUnlessAborted(Session& s, int code, const std::string& text) {
  std::lock_guard lock(s.transferLock());
  if (!s.abortedLocked()) s.reply(code, text);
}

std::string nameOf(FileCommand c) {
  switch (c) {
    case FileCommand::Retr:
      return "RETR";
    case FileCommand::Stor:
      return "STOR";
    case FileCommand::Appe:
      return "APPE";
  }
  return "";
}

// STOR opens without truncating: the file is emptied only once the data
// connection stands, so a STOR that fails before its 150 leaves an existing
// file as it was.
int openFlagsOf(FileCommand c) {
  switch (c) {
    case FileCommand::Retr:
      return kOpenReadOnly;
    case FileCommand::Stor:
      return kOpenWriteOnly | kOpenCreate;
    case FileCommand::Appe:
      return kOpenWriteOnly | kOpenCreate | kOpenAppend;
  }
  return kOpenReadOnly;
}

// Everything after the 150: empty a STOR target, copy, close the file.
std::optional<Error> moveData(Session& s, FileHandle& file, DataConnection& conn, FileCommand command,
                              bool truncate) {
  const bool upload = command != FileCommand::Retr;
  Status copied = truncate ? truncateFile(file) : Status{};
  if (copied) {
    copied = copyFile(file, conn, s.transferType(), upload ? CopyDirection::Upload : CopyDirection::Download);
  }
  Status closed = file.Close();
  if (!copied) return copied.error();
  if (upload && !closed) return closed.error();
  return std::nullopt;
}

Status transferFile(Session& s, const std::string& arg, FileCommand command) {
  const std::string path = s.resolve(arg);
  const int64_t offset = s.takeRestartOffset();  // APPE ignores it, every outcome consumes it
  auto opened = s.fileSystem()->OpenFile(path, openFlagsOf(command), 0777);
  if (!opened) {
    const Error driver = wrapError("driver error: calling OpenFile", opened.error(), ErrorKind::Driver);
    replyUnlessAborted(s, 550, "Could not access file: " + driver.text);
    return {};
  }
  FileHandle& file = **opened;
  if (offset != 0 && command != FileCommand::Appe) {
    if (auto sought = file.Seek(offset, SEEK_SET); !sought) {
      replyUnlessAborted(s, 550, "Could not seek file: " + sought.error().text);
      (void)file.Close();
      return {};
    }
  }
  auto conn = openDataConnection(s, nameOf(command) + " " + arg);
  if (!conn) {
    (void)file.Close();
    return {};
  }
  const bool truncate = command == FileCommand::Stor && offset == 0;
  closeDataConnection(s, moveData(s, file, **conn, command, truncate));
  return {};
}
}  // namespace

Status handleTYPE(Session& s, const std::string& arg) {
  const std::optional<TransferType> type = parseTransferType(arg);
  if (!type) {
    s.reply(504, "Unsupported transfer type");
    return {};
  }
  s.setTransferType(*type);
  s.reply(200, *type == TransferType::Ascii ? "Type set to ASCII" : "Type set to binary");
  return {};
}

Status handleREST(Session& s, const std::string& arg) {
  auto offset = parseRestOffset(arg);
  if (!offset) {
    s.reply(550, "Couldn't parse size: " + offset.error().text);
  } else if (s.transferType() == TransferType::Binary) {
    s.setRestartOffset(*offset);
    s.reply(350, "OK");
  } else {
    s.reply(501, "Resuming transfers not allowed in ASCII mode");
  }
  return {};
}

Status handleRETR(Session& s, const std::string& arg) { return transferFile(s, arg, FileCommand::Retr); }
Status handleSTOR(Session& s, const std::string& arg) { return transferFile(s, arg, FileCommand::Stor); }
Status handleAPPE(Session& s, const std::string& arg) { return transferFile(s, arg, FileCommand::Appe); }
}  // namespace handlers
