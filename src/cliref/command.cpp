/*
 * Splits a command's words into flags, their values and positional arguments, following the flags
 * and argument limits the command declares. Parse stops at the first mistake and returns it as a
 * usage error that names the command. On success, callers query the Parsed result by flag, and
 * each query first confirms that the command declares that flag.
 */
#include "cliref/command.h"

#include <cstdio>
#include <cstdlib>

namespace quorlet::cliref {

std::string Command::Name() const {
  std::string name;
  for (std::string_view word : path) {
    if (!name.empty()) name += ' ';
    name += word;
  }
  return name;
}

// Joins the parts as "command: reason flag", leaving out the flag when the mistake concerns none.
base::Error UsageError::Err() const {
  std::string text = command + ": " + reason;
  if (!flag.empty()) text += " " + flag;
  return base::Error::Wrap(std::move(text), {kErrUsage});
}

// Asking for an undeclared flag is a mistake in the program, not in the user's input, so it ends
// the process at once; _Exit runs no destructors or exit handlers.
void Parsed::Declared(const Flag& flag) const {
  for (const Flag& declared : command.flags) {
    if (declared.name == flag.name) return;
  }
  std::fprintf(stderr, "cliref: %s does not declare %.*s\n", command.Name().c_str(),
               static_cast<int>(flag.name.size()), flag.name.data());
  std::_Exit(1);
}

bool Parsed::Has(const Flag& flag) const {
  Declared(flag);
  return set.contains(flag.name);
}

// A flag that takes no value gives nullopt even when present; only Has tells whether it was given.
std::optional<std::string> Parsed::Value(const Flag& flag) const {
  Declared(flag);
  auto it = values.find(flag.name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

namespace {

const Flag* FindFlag(const Command& command, std::string_view name) {
  for (const Flag& flag : command.flags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

}  // namespace

base::Result<Parsed> Parse(const std::vector<std::string>& arguments, const Command& command) {
  auto usage = [&](std::string reason, std::string flag) {
    return base::Fail(UsageError{command.Name(), std::move(reason), std::move(flag)}.Err());
  };
  std::set<std::string, std::less<>> set;
  std::map<std::string, std::string, std::less<>> values;
  std::vector<std::string> args;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // An empty word and a lone "-" are positional; other words that start with a dash must name a
    // flag, "-5" and "--" included.
    if (word.empty() || word == "-" || word.front() != '-') {
      args.push_back(word);
      continue;
    }
    // Only a double-dash word carries an inline value; "-f=x" is a name.
    std::string name = word;
    std::optional<std::string> inline_value;
    if (word.starts_with("--")) {
      // Splits at the first equals sign, so "--a=b=c" gives the value "b=c" and "--a=" an empty
      // one.
      if (size_t eq = word.find('='); eq != std::string::npos) {
        name = word.substr(0, eq);
        inline_value = word.substr(eq + 1);
      }
    }
    const Flag* flag = FindFlag(command, name);
    if (flag == nullptr) return usage("unknown flag", name);
    // A flag without a value may be repeated harmlessly; one with a value may not.
    if (flag->value.empty()) {
      if (inline_value) return usage("takes no value:", name);
      set.insert(name);
      continue;
    }
    if (set.contains(name)) return usage("repeated flag", name);
    if (!inline_value) {
      if (i + 1 == arguments.size()) return usage("missing value for", name);
      // The next word is taken as it stands, even if it starts with a dash, and is skipped by the
      // loop.
      inline_value = arguments[++i];
    }
    set.insert(name);
    values[name] = *inline_value;
  }
  const auto count = static_cast<int64_t>(args.size());
  // Counted last, so flag mistakes are reported before a wrong number of arguments.
  if (count < command.min_args || count > command.max_args) {
    return usage("wrong number of arguments", "");
  }
  return Parsed(command, std::move(set), std::move(values), std::move(args));
}

}  // namespace quorlet::cliref
