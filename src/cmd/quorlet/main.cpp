// quorlet: the command line, and both daemons behind `quorlet daemon`.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/context.h"
#include "cmd/quorlet/cli_env.h"
#include "cmd/quorlet/execute.h"
#include "cmd/quorlet/user_commands.h"
#include "cmd/quorlet/writer.h"
#include "i18n/i18n.h"

namespace {

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorlet;
  const std::vector<std::string> args(argv + 1, argv + argc);
  cmd::FdWriter out(STDOUT_FILENO, "/dev/stdout");
  cmd::FdWriter err_out(STDERR_FILENO, "/dev/stderr");
  // Never cancelled: a command that needs cancellation makes its own.
  const base::Context ctx;

  // The account commands take their language from the environment only.
  const std::string language = i18n::Select("", Getenv("QUORLET_LANG"), Getenv("LANG"));
  cmd::UserDispatch user = cmd::DispatchUserCommands(ctx, args, language, out, err_out);
  if (user.handled) {
    if (user.err) (void)err_out.Write(user.err->Text() + "\n");
    return user.code;
  }

  cmd::CliEnv env = cmd::NewCLIEnv(&out, &err_out);
  cmd::HandlerResult result = cmd::Execute(ctx, args, &env);
  if (result.err) {
    (void)env.err_out->Write(result.err->Text() + "\n");
    if (result.code == 0) result.code = 1;
  }
  return result.code;
}
