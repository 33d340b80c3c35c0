/*
 * Reads and rewrites one JSON object on disk, holding each member's value as JSON text so that a
 * caller can change one member and hand the others back as they were. Choosing the language treats
 * every read or parse failure as no stored value, while the plain read forgives only a missing
 * file. The write checks what stands at the path before it creates or replaces anything.
 */
#include "cmd/quorlet/cli_config.h"

#include <sys/stat.h>

#include <array>

#include "base/codec.h"
#include "base/fs.h"
#include "crypto/random.h"
#include "sig/jcs/raw_members.h"

namespace quorlet::cmd {

namespace {

std::string StoredLanguage(const CliEnv& env) {
  auto content = env.fs->ReadFile(env.paths.config);
  if (!content) return "";
  auto config = ParseRawObject(*content);
  if (!config) return "";
  auto it = config->find("lang");
  if (it == config->end()) return "";
  // A value that is not a JSON string, such as 5, also ends as "", which leaves the choice to the
  // environment variables.
  return sig::jcs::DecodeString(it->second).value_or("");
}

}  // namespace

std::string SelectCLIlang(const CliEnv& env) {
  return i18n::Select(StoredLanguage(env), env.quorlet_lang, env.lang);
}

base::Result<RawObject> ReadCLIConfig(const CliEnv& env) {
  auto content = env.fs->ReadFile(env.paths.config);
  if (!content) {
    if (base::Is(content.error(), base::kErrNotExist)) return RawObject();
    return base::Fail(content.error());
  }
  auto config = ParseRawObject(*content);
  if (!config) return base::Fail(kErrInvalidConfig);
  return config;
}

base::Status WriteCLIConfig(const CliEnv& env, const RawObject& config) {
  const std::string& path = env.paths.config;
  // Lstat sees a symbolic link itself, so a link is refused here even when it points to a regular
  // file.
  if (auto st = env.fs->Lstat(path); !st) {
    if (!base::Is(st.error(), base::kErrNotExist)) return base::Fail(st.error());
  } else if (!S_ISREG(st->st_mode)) {
    return base::Fail(kErrUnsafeConfig);
  }
  // Encoded before anything is created, so a failure here leaves the disk as it was.
  Q_ASSIGN_OR_RETURN(std::string data, MarshalRawObject(config));
  const std::string dir = base::DirName(path);
  Q_TRY(env.fs->MkdirAll(dir, 0755));
  // Named by 8 random bytes: ".config.json." + 16 hexadecimal digits + ".tmp".
  auto temp_name = [name = base::BaseName(path)](int) -> base::Result<std::string> {
    // The attempt number is ignored because each call draws new bytes and so a new name.
    std::array<uint8_t, 8> nonce;
    Q_TRY(crypto::RandomBytes(nonce));
    return "." + name + "." + base::EncodeHex(nonce) + ".tmp";
  };
  // Neither the file nor its directory is flushed.
  auto replaced = env.fs->ReplaceFile(
      path, data, base::ReplaceOptions{.temp_name = temp_name, .create_mode = 0644});
  if (!replaced) return base::Fail(std::move(replaced).error().cause);
  return base::Ok();
}

}  // namespace quorlet::cmd
