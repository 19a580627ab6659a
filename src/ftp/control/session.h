// One control connection from greeting to end: reading command lines,
// dispatching them, and the state that commands share. Runs on its own
// thread; a transfer command runs on a second thread owned by the session.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/small_thread.h"
#include "ftp/data/data_channel.h"
#include "ftp/control/command_table.h"
#include "ftp/control/hooks.h"
#include "ftp/control/line_reader.h"
#include "ftp/control/net_io.h"

class Session {
 public:
  Session(int fd, FtpSessionInfo info, FtpServerHooks& hooks, std::shared_ptr<const FtpEngineSettings> settings,
          const CommandTable& commands);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The whole life of the session: greeting or refusal, commands, end.
  void run();

  // --- Replies (any thread) ---
  void reply(int code, std::string_view text);
  // "code-opening", each line as a raw line, then "code End".
  void replyFramed(int code, std::string_view opening, const std::vector<std::string>& lines);
  // The text and CR LF, unchanged.
  void rawLine(std::string_view line);

  // Closes the control connection and takes up no further line; the
  // session ends at its next read.
  void closeControl();
  // Waits until the running transfer command, if any, has finished.
  void waitForTransfer();

  FtpServerHooks& hooks() { return hooks_; }
  const FtpEngineSettings& settings() const { return *settings_; }
  const FtpSessionInfo& info() const { return info_; }
  std::chrono::system_clock::time_point connectionTime() const { return connectionTime_; }

  // --- Fields read by both session threads, under fieldsLock_ ---
  std::string userName() const;
  void setUserName(std::string name);
  std::shared_ptr<FtpFileSystem> fileSystem() const;
  void setFileSystem(std::shared_ptr<FtpFileSystem> fs);
  bool loggedIn() const { return fileSystem() != nullptr; }
  std::string lastCommand() const;
  std::string currentDir() const;
  void setCurrentDir(std::string path);
  // The session path a command argument names (see resolvePath).
  std::string resolve(std::string_view arg) const;
  bool tlsOnData() const;
  void setTlsOnData(bool on);
  // The target of the latest LIST, NLST or MLSD.
  std::string lastListingPath() const;
  void setLastListingPath(std::string path);
  TransferType transferType() const;
  void setTransferType(TransferType type);
  void setRestartOffset(int64_t offset);
  // The restart offset, reset to 0: each RETR, STOR and APPE consumes it.
  int64_t takeRestartOffset();

  // The path of the last successful RNFR, if any.
  std::optional<std::string> renameSource() const;
  void setRenameSource(std::optional<std::string> path);

  // --- Transfer state, under transferLock ---
  // Guards the data-connection slot, the aborted flag and the replies of
  // transfers, ABOR and the status reply so their lines never interleave.
  std::mutex& transferLock() { return transferLock_; }
  bool abortedLocked() const { return aborted_; }
  void setAbortedLocked(bool on) { aborted_ = on; }
  // The data-connection setup, if any, and whether a transfer opened it.
  const std::shared_ptr<FtpDataChannel>& dataChannelLocked() const { return dataChannel_; }
  void setDataChannelLocked(std::shared_ptr<FtpDataChannel> c) { dataChannel_ = std::move(c); }
  bool transferOpenLocked() const { return transferOpen_; }
  void setTransferOpenLocked(bool on) { transferOpen_ = on; }

  // The control connection's addresses, read at the moment of asking.
  sockaddr_storage peerAddress() const;
  sockaddr_storage localAddress() const;

 private:
  enum class ReadOutcome { Line, End };

  bool greet();
  ReadOutcome readLine(std::string& line);
  void dispatch(std::string_view line);
  void runCommand(const Command& cmd, const std::string& arg);
  void startTransfer(const Command& cmd, const std::string& arg);
  bool transferRunning();
  void setLastCommand(std::string_view name);
  Deadline writeDeadline();
  void writeLine(std::string_view wire);
  void end();

  const int fd_;
  const FtpSessionInfo info_;
  FtpServerHooks& hooks_;
  const std::shared_ptr<const FtpEngineSettings> settings_;
  const CommandTable& commands_;
  const std::chrono::system_clock::time_point connectionTime_;

  LineReader reader_;                  // session thread only
  bool inputEnded_ = false;            // session thread only
  std::atomic<bool> stopReading_{false};
  std::atomic<Deadline::rep> deadline_{0};  // read and write deadline of the control connection

  std::mutex writeMutex_;  // one reply's lines go out together

  mutable std::shared_mutex fieldsLock_;
  std::string userName_;                      // guarded by fieldsLock_
  std::shared_ptr<FtpFileSystem> fs_;         // guarded by fieldsLock_
  std::string lastCommand_;                   // guarded by fieldsLock_
  bool tlsOnData_ = false;                    // guarded by fieldsLock_
  std::string currentDir_ = "/";              // guarded by fieldsLock_
  std::string lastListingPath_;               // guarded by fieldsLock_
  std::optional<std::string> renameSource_;   // guarded by fieldsLock_
  TransferType transferType_;                 // guarded by fieldsLock_
  int64_t restartOffset_ = 0;                 // guarded by fieldsLock_

  std::mutex transferLock_;
  bool aborted_ = false;                      // guarded by transferLock_
  std::shared_ptr<FtpDataChannel> dataChannel_;  // guarded by transferLock_
  bool transferOpen_ = false;                 // guarded by transferLock_

  std::mutex transferStateMutex_;
  std::condition_variable transferDone_;
  bool transferRunning_ = false;              // guarded by transferStateMutex_
  SmallThread transferThread_;                // started and joined by the session thread
};
