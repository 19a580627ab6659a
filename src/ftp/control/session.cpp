/*
 * Drives one control connection. run() greets through the ClientConnected hook, then reads lines
 * under an idle deadline and dispatches each one. It stops when input ends, the read times out or
 * closeControl() is called, and end() then notifies the hooks and closes any data setup. Transfer
 * commands run on a second thread, and transferRunning_ with its condition variable tells the
 * session thread when that thread has finished. Either thread may reply, so writeMutex_ keeps each
 * reply's lines together; the shared fields sit behind a reader-writer lock.
 */
#include "ftp/control/session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "common/quote.h"
#include "ftp/control/command_line.h"
#include "ftp/control/reply_format.h"
#include "ftp/data/transfer_connection.h"
#include "ftp/files/path_resolution.h"

Session::Session(int fd, FtpSessionInfo info, FtpServerHooks& hooks,
                 std::shared_ptr<const FtpEngineSettings> settings, const CommandTable& commands)
    : fd_(fd),
      info_(std::move(info)),
      hooks_(hooks),
      settings_(std::move(settings)),
      commands_(commands),
      connectionTime_(std::chrono::system_clock::now()),
      transferType_(settings_->defaultTransferType) {
  setNoDelay(fd_);
}

Session::~Session() {
  // The transfer thread captures this, so it is joined before the socket is closed and the object
  // is freed.
  transferThread_.join();
  ::close(fd_);
}

void Session::run() {
  // A refused greeting skips the command loop but still goes through end(), so ClientDisconnected
  // is called in both cases.
  if (greet()) {
    std::string line;
    while (!stopReading_ && readLine(line) == ReadOutcome::Line) dispatch(line);
  }
  end();
}

bool Session::greet() {
  // Set before the hook so the greeting is written under the idle time-out; otherwise writes would
  // use the initial value 0.
  deadline_ = (Clock::now() + std::chrono::seconds(settings_->idleTimeoutSeconds)).time_since_epoch().count();
  Welcome welcome = hooks_.ClientConnected(info_);
  if (welcome.failure) {
    reply(500, welcome.text);
    return false;
  }
  reply(220, welcome.text);
  return true;
}

Session::ReadOutcome Session::readLine(std::string& line) {
  const auto idle = std::chrono::seconds(settings_->idleTimeoutSeconds);
  // The idle deadline is fixed once per line, not once per read, so bytes that don't complete a
  // line don't extend it.
  Deadline deadline = Clock::now() + idle;
  deadline_ = deadline.time_since_epoch().count();
  while (true) {
    switch (reader_.nextLine(line)) {
      case LineReader::Next::Line:
        return ReadOutcome::Line;
      case LineReader::Next::TooLong:
        return ReadOutcome::End;
      case LineReader::Next::NeedMore:
        break;
    }
    if (inputEnded_) return ReadOutcome::End;
    auto space = reader_.freeSpace();
    auto n = readSome(fd_, space.data(), space.size(), deadline);
    if (n && *n > 0) {
      reader_.commit(*n);
      continue;
    }
    // Whatever takeFinal returns as a last line is still dispatched before the session ends.
    if (n) {  // the client closed its sending side
      inputEnded_ = true;
      return reader_.takeFinal(line) ? ReadOutcome::Line : ReadOutcome::End;
    }
    // Only a time-out is handled further; any other read error ends the session without a reply.
    if (n.error().sysErrno != ETIMEDOUT) return ReadOutcome::End;
    if (transferRunning()) {
      // A long download or upload is not idleness: keep the session.
      deadline = Clock::now() + idle;
      deadline_ = deadline.time_since_epoch().count();
      continue;
    }
    // The 421 reply gets a fresh 60-second write deadline, because the idle deadline has just
    // passed.
    deadline_ = (Clock::now() + std::chrono::seconds(60)).time_since_epoch().count();
    reply(421, "command timeout (" + std::to_string(settings_->idleTimeoutSeconds) +
                   " seconds): closing control connection");
    return ReadOutcome::End;
  }
}

void Session::dispatch(std::string_view line) {
  const CommandLine parsed = parseCommandLine(line);
  const Command* cmd = commands_.lookup(parsed.word);
  if (cmd == nullptr) {
    setLastCommand(parsed.word);
    reply(500, "Unknown command " + quoteText(parsed.word));
    return;
  }
  // Before login, only commands marked open may run; loggedIn() becomes true once a file system is
  // set.
  if (!loggedIn() && !cmd->open) {
    reply(530, "Please login with USER and PASS");
    return;
  }
  // Non-priority commands, and STAT with an argument, wait for a running transfer first so their
  // replies follow the transfer's. Other priority commands run while the transfer goes on.
  if (!cmd->priority || (cmd->name == "STAT" && !parsed.arg.empty())) waitForTransfer();
  setLastCommand(cmd->name);
  if (cmd->transfer) {
    startTransfer(*cmd, parsed.arg);
  } else {
    runCommand(*cmd, parsed.arg);
  }
}

void Session::runCommand(const Command& cmd, const std::string& arg) {
  try {
    Status st = cmd.handler(*this, arg);
    // Handler failures and exceptions both become 500 replies, so no error escapes the thread that
    // runs the command.
    if (!st) reply(500, "Error: " + st.error().text);
  } catch (const std::exception& e) {
    reply(500, std::string("Unhandled internal error: ") + e.what());
  } catch (...) {
    reply(500, "Unhandled internal error: unknown fault");
  }
}

void Session::startTransfer(const Command& cmd, const std::string& arg) {
  {
    std::lock_guard lock(transferLock_);
    aborted_ = false;
  }
  {
    std::lock_guard lock(transferStateMutex_);
    // Set before start(). If it were set afterwards, a quick transfer's false could be overwritten
    // by true, and waitForTransfer would then wait forever.
    transferRunning_ = true;
  }
  transferThread_.join();
  // arg is copied into the lambda because the caller's parsed string ends before the thread does.
  Status started = transferThread_.start([this, &cmd, arg] {
    runCommand(cmd, arg);
    std::lock_guard lock(transferStateMutex_);
    transferRunning_ = false;
    transferDone_.notify_all();
  });
  // The flag is cleared again here; otherwise every later waitForTransfer would block forever.
  if (!started) {
    {
      std::lock_guard lock(transferStateMutex_);
      transferRunning_ = false;
    }
    reply(500, "Unhandled internal error: " + started.error().text);
  }
}

bool Session::transferRunning() {
  std::lock_guard lock(transferStateMutex_);
  return transferRunning_;
}

void Session::waitForTransfer() {
  {
    std::unique_lock lock(transferStateMutex_);
    transferDone_.wait(lock, [this] { return !transferRunning_; });
  }
  // After the wait, the thread has only its last steps left, so join returns soon and leaves the
  // handle free for the next transfer.
  transferThread_.join();
}

void Session::end() {
  hooks_.ClientDisconnected(info_);
  closeControl();
  std::lock_guard lock(transferLock_);
  (void)closeDataSetupLocked(*this);
}

void Session::closeControl() {
  // stopReading_ stops the loop between lines, and shutdown makes a blocked read return end of
  // input.
  stopReading_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

Deadline Session::writeDeadline() {
  // deadline_ holds the idle deadline as a tick count. While a transfer runs, the write deadline
  // is at least one full idle period from now.
  const Deadline d{Deadline::duration(deadline_.load())};
  if (!transferRunning()) return d;
  return std::max(d, Clock::now() + std::chrono::seconds(settings_->idleTimeoutSeconds));
}

void Session::writeLine(std::string_view wire) {
  // A reply that cannot be written is dropped; the next read ends the session.
  (void)writeAll(fd_, wire, writeDeadline());
}

void Session::reply(int code, std::string_view text) {
  std::lock_guard lock(writeMutex_);
  // The lock covers every line, so replies from the session and transfer threads never interleave.
  forEachReplyLine(code, text, [this](const std::string& wire) { writeLine(wire); });
}

void Session::replyFramed(int code, std::string_view opening, const std::vector<std::string>& lines) {
  std::lock_guard lock(writeMutex_);
  writeLine(std::to_string(code) + "-" + std::string(opening) + "\r\n");
  for (const std::string& line : lines) writeLine(line + "\r\n");
  writeLine(std::to_string(code) + " End\r\n");
}

void Session::rawLine(std::string_view line) {
  std::lock_guard lock(writeMutex_);
  writeLine(std::string(line) + "\r\n");
}

std::string Session::userName() const {
  std::shared_lock lock(fieldsLock_);
  return userName_;
}

void Session::setUserName(std::string name) {
  std::unique_lock lock(fieldsLock_);
  userName_ = std::move(name);
}

std::shared_ptr<FtpFileSystem> Session::fileSystem() const {
  std::shared_lock lock(fieldsLock_);
  return fs_;
}

void Session::setFileSystem(std::shared_ptr<FtpFileSystem> fs) {
  std::unique_lock lock(fieldsLock_);
  fs_ = std::move(fs);
}

std::string Session::lastCommand() const {
  std::shared_lock lock(fieldsLock_);
  return lastCommand_;
}

void Session::setLastCommand(std::string_view name) {
  std::unique_lock lock(fieldsLock_);
  lastCommand_ = name;
}

bool Session::tlsOnData() const {
  std::shared_lock lock(fieldsLock_);
  return tlsOnData_;
}

void Session::setTlsOnData(bool on) {
  std::unique_lock lock(fieldsLock_);
  tlsOnData_ = on;
}

TransferType Session::transferType() const {
  std::shared_lock lock(fieldsLock_);
  return transferType_;
}

void Session::setTransferType(TransferType type) {
  std::unique_lock lock(fieldsLock_);
  transferType_ = type;
}

void Session::setRestartOffset(int64_t offset) {
  std::unique_lock lock(fieldsLock_);
  restartOffset_ = offset;
}

int64_t Session::takeRestartOffset() {
  std::unique_lock lock(fieldsLock_);
  return std::exchange(restartOffset_, 0);
}

std::string Session::currentDir() const {
  std::shared_lock lock(fieldsLock_);
  return currentDir_;
}

void Session::setCurrentDir(std::string path) {
  std::unique_lock lock(fieldsLock_);
  currentDir_ = std::move(path);
}

std::string Session::lastListingPath() const {
  std::shared_lock lock(fieldsLock_);
  return lastListingPath_;
}

void Session::setLastListingPath(std::string path) {
  std::unique_lock lock(fieldsLock_);
  lastListingPath_ = std::move(path);
}

std::string Session::resolve(std::string_view arg) const {
  std::shared_lock lock(fieldsLock_);
  return resolvePath(currentDir_, arg);
}

sockaddr_storage Session::peerAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
  return ss;
}

sockaddr_storage Session::localAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
  return ss;
}

std::optional<std::string> Session::renameSource() const {
  std::shared_lock lock(fieldsLock_);
  return renameSource_;
}

void Session::setRenameSource(std::optional<std::string> path) {
  std::unique_lock lock(fieldsLock_);
  renameSource_ = std::move(path);
}
