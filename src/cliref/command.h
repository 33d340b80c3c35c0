// The command model of the command line: commands declared as constant data
// (words, argument bounds, flags, reference keys) and the parser that checks
// a command's arguments against its declaration.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorlet::cliref {

enum class Privilege : int {
  kNone = 0,
  kRoot = 1,
  // Root in the server flow, that is without --user.
  kRootOnServer = 2,
};

struct Flag {
  std::string_view name;   // the whole word with its dashes: "--name", "-f"
  std::string_view value;  // placeholder of the value; empty for a boolean flag
  std::string_view key;    // catalogue key of the help text
};

struct Command {
  std::span<const std::string_view> path;  // one or two words
  std::string_view args;                   // placeholder of the positional arguments
  int min_args = 0;
  int max_args = 0;
  std::span<const Flag> flags;  // in usage order
  std::string_view key;         // prefix of the ".summary" and ".detail" keys
  std::string_view usage_key;   // may be empty
  Privilege privilege = Privilege::kNone;

  // The words joined by single spaces: "auth login".
  std::string Name() const;
};

// Matches every usage error, and only those.
inline const base::Error kErrUsage{"usage"};

struct UsageError {
  std::string command;  // the command's Name
  std::string reason;
  std::string flag;  // empty for a wrong argument count

  // "<command>: <reason> <flag>", or "<command>: <reason>"; wraps kErrUsage.
  base::Error Err() const;
};

class Parsed {
 public:
  Parsed(Command parsed_command, std::set<std::string, std::less<>> given,
         std::map<std::string, std::string, std::less<>> given_values,
         std::vector<std::string> rest)
      : command(parsed_command),
        set(std::move(given)),
        values(std::move(given_values)),
        args(std::move(rest)) {}

  // Whether the flag was given. Asking for a flag the command does not
  // declare is a programming error: the process stops.
  bool Has(const Flag& flag) const;
  // The flag's value when it was given.
  std::optional<std::string> Value(const Flag& flag) const;

  Command command;
  std::set<std::string, std::less<>> set;                   // every flag given
  std::map<std::string, std::string, std::less<>> values;   // valued flags given
  std::vector<std::string> args;                            // positional, in order

 private:
  void Declared(const Flag& flag) const;
};

// Parses the words after the command's own words; fails with a UsageError.
base::Result<Parsed> Parse(const std::vector<std::string>& arguments, const Command& command);

}  // namespace quorlet::cliref
