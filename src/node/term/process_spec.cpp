/*
 * Builds what a login shell is started with: the account, the window size and a complete
 * environment. BuildSpec checks the account and size first, then takes the search path from
 * login.defs text, with the key and fallback chosen by whether the user ID is 0. Path and language
 * are checked before they enter the environment.
 */
#include "node/term/process_spec.h"

#include "node/term/code.h"
#include "node/term/text.h"

namespace quorlet::node::term {
namespace {

constexpr std::string_view kRootPathKey = "ENV_SUPATH";
constexpr std::string_view kRootPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr std::string_view kUserPathKey = "ENV_PATH";
constexpr std::string_view kUserPath = "/usr/local/bin:/usr/bin:/bin";
constexpr std::string_view kDefaultLang = "C.UTF-8";
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  // Skips runs of white space, so " a  b " gives "a" and "b" with no empty fields between them.
  for (size_t pos = text.find_first_not_of(kWhiteSpace); pos != std::string_view::npos;
       pos = text.find_first_not_of(kWhiteSpace, pos)) {
    size_t end = text.find_first_of(kWhiteSpace, pos);
    if (end == std::string_view::npos) end = text.size();
    fields.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

std::string_view TrimQuotes(std::string_view value) {
  // Strips quotes of either kind from both ends, paired or not; a value of nothing but quotes
  // becomes empty.
  size_t first = value.find_first_not_of("\"'");
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of("\"'") - first + 1);
}

// The value of the last "KEY value" line, the value unquoted and without a
// leading "PATH="; `fallback` when no line sets the key.
std::string LoginDefsPath(std::string_view login_defs, std::string_view key,
                          std::string_view fallback) {
  std::string path(fallback);
  while (!login_defs.empty()) {
    size_t newline = login_defs.find('\n');
    std::string_view line = login_defs.substr(0, newline);
    login_defs = newline == std::string_view::npos ? std::string_view() : login_defs.substr(newline + 1);
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> fields = Fields(line);
    // Exactly two fields are needed: "ENV_PATH /bin /sbin" is ignored, not cut short.
    if (fields.size() != 2 || fields[0] != key) continue;
    std::string_view value = TrimQuotes(fields[1]);
    if (value.starts_with("PATH=")) value.remove_prefix(5);
    // The loop goes on after a match, so a later line replaces an earlier one.
    path = std::string(value);
  }
  return path;
}

}  // namespace

base::Result<Spec> BuildSpec(Size size, std::string_view login_defs, std::string_view lang,
                             const Account& account) {
  if (!Allowed(account)) return base::Fail(kErrTermUser);
  if (!size.Valid()) return base::Fail(kErrTermSize);
  bool root = account.uid == 0;
  std::string path = LoginDefsPath(login_defs, root ? kRootPathKey : kUserPathKey,
                                   root ? kRootPath : kUserPath);
  if (lang.empty()) lang = kDefaultLang;
  // Splitting at white space does not remove a NUL from the path, and lang arrives as the caller
  // gave it, so both are checked here.
  if (HasLineBreakOrNul(path) || HasLineBreakOrNul(lang)) return base::Fail(kErrTermStart);
  Spec spec{account, size, {}};
  spec.env = {
      "HOME=" + account.home,
      "USER=" + account.name,
      "LOGNAME=" + account.name,
      "SHELL=" + account.shell,
      "PATH=" + path,
      "TERM=xterm-256color",
      "LANG=" + std::string(lang),
  };
  return spec;
}

}  // namespace quorlet::node::term
