// Opening the login page in the user's browser without waiting for it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"

namespace quorlet::cmd {

// Only http and https links go to a browser: a console could otherwise
// have a local file or another program's scheme opened.
bool IsWebLink(std::string_view url);

// Starts `program` (looked up on the search path, the system's own for
// root) with the URL as its only argument and returns at once. A watcher
// process forked for it kills it once `limit` has passed since its start,
// or when ctx ends first; the command line starts no thread for it and
// never waits for it. Failing to start it is disregarded: the prompts tell
// the user to open the link by hand.
void OpenBrowser(const base::Context& ctx, std::string_view url,
                 const std::string& program = "xdg-open",
                 base::Duration limit = std::chrono::seconds(3));

}  // namespace quorlet::cmd
