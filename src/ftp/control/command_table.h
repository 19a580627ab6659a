// The command table as data: each command word with its handler and the
// three flags that dispatch looks at.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

class Session;

// A handler writes its own replies; an error it returns unanswered is
// replied as 500 "Error: ...".
using CommandHandler = Status (*)(Session& session, const std::string& arg);

struct Command {
  std::string_view name;
  CommandHandler handler;
  bool open;      // accepted before login
  bool transfer;  // runs on the session's transfer thread
  bool priority;  // taken up while a transfer command runs
};

class CommandTable {
 public:
  explicit CommandTable(std::vector<Command> commands) : commands_(std::move(commands)) {}

  // The command for an upper-case word; a word that is not in the table but
  // ends with ABOR, STAT or QUIT (tried in that order) is taken as that
  // command. Null for an unknown word.
  const Command* lookup(std::string_view word) const;

  std::span<const Command> commands() const { return commands_; }

 private:
  const Command* find(std::string_view word) const;

  std::vector<Command> commands_;
};

// The server's full command table.
const CommandTable& standardCommandTable();

// The standard rows, for tables that add commands of their own.
std::vector<Command> standardCommands();
