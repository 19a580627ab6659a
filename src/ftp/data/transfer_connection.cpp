/*
 * Opens and closes a session's data connection and writes its 150, 226, 425 or 550 replies, all
 * under transferLock. openDataConnection takes the prepared channel, opens it and marks the
 * transfer open. closeDataConnection clears the slot through closeDataSetupLocked and picks the
 * final reply. An ABOR flag found by either step is cleared, and no reply is written.
 */
#include "ftp/data/transfer_connection.h"

#include "ftp/control/session.h"
#include "ftp/data/data_channel.h"

Status closeDataSetupLocked(Session& s) {
  // The channel is copied before the slot is emptied, so it stays alive to be closed below.
  std::shared_ptr<FtpDataChannel> channel = s.dataChannelLocked();
  // The slot and the open flag are cleared before the close, so the session's state is reset even
  // when the close fails.
  s.setTransferOpenLocked(false);
  s.setDataChannelLocked(nullptr);
  if (!channel) return {};
  if (Status st = channel->close(); !st) return fail(wrapError("error closing transfer connection", st.error()));
  return {};
}

Result<std::shared_ptr<DataConnection>> openDataConnection(Session& s, const std::string& description) {
  std::lock_guard lock(s.transferLock());
  const std::shared_ptr<FtpDataChannel>& channel = s.dataChannelLocked();
  if (!channel) {
    // No channel after ABOR: the flag is consumed here and the abort stays silent.
    if (s.abortedLocked()) {
      s.setAbortedLocked(false);
      return fail("aborted");
    }
    s.reply(550, "unable to open transfer: no transfer connection");
    return fail("no transfer connection");
  }
  auto conn = channel->open();
  if (!conn) {
    s.reply(425, conn.error().text);
    return conn;
  }
  // After PROT P a client may start TLS on a passive connection; there is
  // no TLS configuration, so that transfer fails instead of mixing a
  // handshake into the data.
  if (s.tlsOnData() && dynamic_cast<PassiveDataChannel*>(channel.get()) != nullptr &&
      (*conn)->startsTlsHandshake()) {
    (void)closeDataSetupLocked(s);
    s.reply(425, "TLS handshake on the data connection, but no TLS configuration is available");
    return fail("no TLS configuration");
  }
  s.setTransferOpenLocked(true);
  channel->setDescription(description);
  s.reply(150, "Using transfer connection");
  return conn;
}

void closeDataConnection(Session& s, const std::optional<Error>& transferError) {
  std::lock_guard lock(s.transferLock());
  const Status closed = closeDataSetupLocked(s);
  if (s.abortedLocked()) {
    s.setAbortedLocked(false);
  } else if (!transferError && closed) {
    s.reply(226, "Closing transfer connection");
  } else if (!closed) {
    s.reply(550, "Issue during transfer close: " + closed.error().text);
  } else {
    s.reply(550, "Issue during transfer: " + transferError->text);
  }
}
