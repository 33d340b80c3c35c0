#include "cmd/quorlet/cli_config.h"

#include <sys/stat.h>

#include <array>

#include <nlohmann/json.hpp>

#include "base/codec.h"
#include "base/fs.h"
#include "crypto/random.h"

namespace quorlet::cmd {

namespace {

std::string StoredLanguage(const CliEnv& env) {
  auto content = env.fs->ReadFile(env.paths.config);
  if (!content) return "";
  auto config = ParseRawObject(*content);
  if (!config) return "";
  auto it = config->find("lang");
  if (it == config->end() || !it->second.starts_with('"')) return "";
  try {
    return nlohmann::json::parse(it->second).get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return "";
  }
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
  if (auto st = env.fs->Lstat(path); !st) {
    if (!base::Is(st.error(), base::kErrNotExist)) return base::Fail(st.error());
  } else if (!S_ISREG(st->st_mode)) {
    return base::Fail(kErrUnsafeConfig);
  }
  Q_ASSIGN_OR_RETURN(std::string data, MarshalRawObject(config));
  const std::string dir = base::DirName(path);
  Q_TRY(env.fs->MkdirAll(dir, 0755));
  std::array<uint8_t, 8> nonce;
  Q_TRY(crypto::RandomBytes(nonce));
  const std::string temp =
      dir + "/." + base::BaseName(path) + "." + base::EncodeHex(nonce) + ".tmp";
  Q_TRY(env.fs->WriteFile(temp, data, 0644));
  if (auto renamed = env.fs->Rename(temp, path); !renamed) {
    (void)env.fs->Remove(temp);
    return renamed;
  }
  return base::Ok();
}

}  // namespace quorlet::cmd
