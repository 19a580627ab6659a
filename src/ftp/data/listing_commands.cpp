// LIST, NLST and MLSD: what is listed, its lines on the data connection,
// and the replies around them. They run on the session's transfer thread.
#include <optional>
#include <vector>

#include "ftp/control/command_handlers.h"
#include "ftp/control/session.h"
#include "ftp/data/list_format.h"
#include "ftp/data/listing_paths.h"
#include "ftp/data/transfer_connection.h"
#include "ftp/files/path_resolution.h"

namespace handlers {
namespace {
enum class Format { List, Nlst, Mlsd };

struct ListingCommand {
  const char* name;
  Format format;
  int errorCode;  // of "Could not list"
};

constexpr ListingCommand kList{"LIST", Format::List, 450};
constexpr ListingCommand kNlst{"NLST", Format::Nlst, 450};
constexpr ListingCommand kMlsd{"MLSD", Format::Mlsd, 550};

// Lines are gathered into writes of about this size. The client receives
// the same bytes as from one write per line, at a fraction of the system
// calls (100,000 entries would otherwise be 100,000 sends).
constexpr size_t kBatchBytes = 64 * 1024;

// The entries to send, and the directory that NLST names are relative to.
struct Listing {
  std::vector<EntryInfo> entries;
  std::string base;
};

Result<Listing> readListing(FtpFileSystem& fs, const std::string& target, const ListingCommand& cmd) {
  auto info = fs.Stat(target);
  if (!info) return fail(wrapError("file access error: couldn't stat", info.error(), ErrorKind::FileAccess));
  if (!info->isDir) {
    if (cmd.format == Format::Mlsd) return fail("listing a file isn't allowed");
    Listing one;
    one.entries.push_back(std::move(*info));
    one.base = parentPath(target);
    return one;
  }
  auto entries = fs.ReadDir(target);
  if (!entries) return fail(entries.error());
  return Listing{std::move(*entries), target};
}

Error lineWriteError(const ListingCommand& cmd, Error cause) {
  switch (cmd.format) {
    case Format::List:
      return wrapError("error writing LIST entry", std::move(cause));
    case Format::Nlst:
      return wrapError("network error: couldn't send NLST data", std::move(cause), ErrorKind::Network);
    case Format::Mlsd:
      break;
  }
  return wrapError("error writing MLSD entry", std::move(cause));
}

// The error of the single empty write that an empty listing makes.
Error emptyWriteError(const ListingCommand& cmd, Error cause) {
  switch (cmd.format) {
    case Format::List:
      return wrapError("network error: error writing LIST entry", std::move(cause), ErrorKind::Network);
    case Format::Nlst:
      return wrapError("network error: couldn't send NLST data", std::move(cause), ErrorKind::Network);
    case Format::Mlsd:
      break;
  }
  return wrapError("network error: error writing MLSD entry", std::move(cause), ErrorKind::Network);
}

// Formats each entry into one reused buffer and sends it in batches;
// stops at the first write error.
std::optional<Error> sendLines(Session& s, DataConnection& conn, const Listing& listing, const ListingCommand& cmd) {
  if (listing.entries.empty()) {
    if (Status st = conn.writeAll({}); !st) return emptyWriteError(cmd, st.error());
    return std::nullopt;
  }
  ListLineFormatter listLines(s.connectionTime());
  const std::string relativeBase = cmd.format == Format::Nlst ? relativePath(s.currentDir(), listing.base) : "";
  std::string batch;
  batch.reserve(kBatchBytes + 4096);
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const EntryInfo& entry = listing.entries[i];
    switch (cmd.format) {
      case Format::List:
        listLines.append(batch, entry);
        batch += "\r\n";
        break;
      case Format::Nlst:
        batch += nlstName(relativeBase, entry.name);
        batch += "\r\n";
        break;
      case Format::Mlsd:
        appendMlsxEntry(batch, entry);
        break;
    }
    if (batch.size() < kBatchBytes && i + 1 < listing.entries.size()) continue;
    if (Status st = conn.writeAll(batch); !st) return lineWriteError(cmd, st.error());
    batch.clear();
  }
  return std::nullopt;
}

void replyCouldNotList(Session& s, const ListingCommand& cmd, const Error& error) {
  std::lock_guard lock(s.transferLock());
  if (s.abortedLocked()) return;  // ABOR has answered
  s.reply(cmd.errorCode, "Could not list: " + error.text);
}

Status runListing(Session& s, const std::string& arg, const ListingCommand& cmd) {
  const std::shared_ptr<FtpFileSystem> fs = s.fileSystem();
  const std::string filtered =
      s.settings().disableLISTArgs
          ? arg
          : filterListOptions(arg, [&fs](std::string_view typed) { return fs->Stat(std::string(typed)).has_value(); });
  const std::string target = s.resolve(filtered);
  s.setLastListingPath(target);
  auto listing = readListing(*fs, target, cmd);
  if (!listing) {
    replyCouldNotList(s, cmd, listing.error());
    return {};
  }
  auto conn = openDataConnection(s, std::string(cmd.name) + " " + arg);
  if (!conn) return {};
  closeDataConnection(s, sendLines(s, **conn, *listing, cmd));
  return {};
}
}  // namespace

Status handleLIST(Session& s, const std::string& arg) { return runListing(s, arg, kList); }
Status handleNLST(Session& s, const std::string& arg) { return runListing(s, arg, kNlst); }
Status handleMLSD(Session& s, const std::string& arg) { return runListing(s, arg, kMlsd); }
}  // namespace handlers
