/*
 * Keeps the login token in the secret store by running an external tool, with the token file
 * behind it. Get, Set and Delete each try the tool first and then turn to the file, and all three
 * use the same service and account attributes, so they address the same entry; changing the
 * attributes in one list alone would part them.
 */
#include "cmd/quorlet/auth/keyring_store.h"

#include "base/context.h"
#include "node/platform/child.h"

namespace quorlet::cmd {
namespace {

const std::vector<std::string> kLookupArgs = {"lookup", "service", "quorlet", "account", "quorlet"};
const std::vector<std::string> kStoreArgs = {"store",   "--label=quorlet", "service",
                                             "quorlet", "account",         "quorlet"};
const std::vector<std::string> kClearArgs = {"clear", "service", "quorlet", "account", "quorlet"};

}  // namespace

SecretTool SystemSecretTool(std::string program, base::Duration limit) {
  return [program = std::move(program), limit](
             const std::vector<std::string>& args,
             std::optional<std::string_view> input) -> base::Result<std::string> {
    // The callback appends to this local by reference, chunk by chunk, so output arriving in
    // pieces is joined before it is returned.
    std::string out;
    Q_TRY(node::platform::RunChild(base::Context(), program, args,
                                   [&out](std::string_view chunk) {
                                     out.append(chunk);
                                     return base::Ok();
                                   },
                                   {.input = input, .stdout_only = true, .limit = limit}));
    return out;
  };
}

base::Result<std::string> OSKeyringStore::Get() {
  if (auto out = tool_(kLookupArgs, std::nullopt); out) {
    // White space around the output is dropped, and a run that succeeds but prints nothing counts
    // as no token, so the file is read.
    std::string_view token = TrimSpace(*out);
    if (!token.empty()) return std::string(token);
  }
  return fallback_.Get();
}

base::Status OSKeyringStore::Set(std::string_view token) {
  // The token travels on standard input, not among the arguments, which other processes could
  // list.
  if (!tool_(kStoreArgs, token)) return fallback_.Set(token);
  // The result is that of removing the file, so Set can report an error although the secret store
  // already has the token.
  return fallback_.Delete();
}

base::Status OSKeyringStore::Delete() {
  (void)tool_(kClearArgs, std::nullopt);
  return fallback_.Delete();
}

}  // namespace quorlet::cmd
