/*
 * Runs the configuration functions against real files at the path the harness's environment gives,
 * then compares both the returned values and what is left on disk. The helpers go around the code
 * under test, so a fault in its reading or writing cannot hide itself. Directory listings after a
 * write show whether a temporary file stayed behind, and a file system that refuses the rename
 * drives the failure path.
 */
#include "cmd/quorlet/cli_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cmd/quorlet/testing/command_harness.h"

namespace quorlet::cmd {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces earlier content. The stream is a temporary, closed at the end of the statement, so the
// text is on file before the next call reads it.
void Spit(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Sorted because directory iteration has no defined order. Names starting with a dot are included,
// which lets a leftover temporary file show up.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The mask can only be read by setting it, so it is set to 0 for a moment and put back at once. It
// belongs to the whole process.
mode_t CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Each test gets its own fixture and with it a new harness. The environment member refers into the
// harness, so it has to be declared after it.
class CliConfigTest : public ::testing::Test {
 protected:
  std::string ConfigDir() const {
    return std::filesystem::path(env_.paths.config).parent_path().string();
  }
  void WriteConfig(const std::string& content) {
    std::filesystem::create_directories(ConfigDir());
    Spit(env_.paths.config, content);
  }

  testing::CommandHarness cli_;
  CliEnv& env_ = cli_.Env();  // what the configuration functions are given
};

// The columns are the file, QUORLET_LANG, LANG and the expected choice. The "fr" row shows that a
// stored string which is no supported language does not end the search: LANG's ko_KR.UTF-8 then
// gives "ko". With "lang" written twice the last one counts, and with nothing usable anywhere the
// result is "en".
TEST_F(CliConfigTest, StoredLanguageWinsOverTheEnvironment) {
  struct Case {
    const char* config;  // null: no file
    const char* quorlet_lang;
    const char* lang;
    const char* want;
  } cases[] = {
      {nullptr, "", "ko_KR.UTF-8", "ko"},
      {nullptr, "en", "ko_KR.UTF-8", "en"},
      {nullptr, "", "", "en"},
      {R"({"lang": "ko"})", "en", "en_US.UTF-8", "ko"},
      {R"({"lang": "KO"})", "", "", "ko"},
      {R"({"lang": "fr"})", "", "ko_KR.UTF-8", "ko"},
      {R"({"lang": 5})", "en", "ko_KR.UTF-8", "en"},
      {R"({"lang": null})", "ko", "", "ko"},
      {R"({"other": "ko"})", "", "", "en"},
      {R"(["ko"])", "", "", "en"},
      {"null", "", "", "en"},
      {"not json", "", "ko", "ko"},
      {R"({"lang": "en", "lang": "ko"})", "", "", "ko"},
  };
  for (const auto& c : cases) {
    // Removing the directory keeps one row's file from reaching the next, which the rows without a
    // file depend on.
    std::filesystem::remove_all(ConfigDir());
    if (c.config != nullptr) WriteConfig(c.config);
    env_.quorlet_lang = c.quorlet_lang;
    env_.lang = c.lang;
    EXPECT_EQ(SelectCLIlang(env_), c.want) << (c.config ? c.config : "(none)");
  }
}

// Reading follows a symbolic link, although writing through one is refused.
TEST_F(CliConfigTest, SymlinkIsReadForTheLanguage) {
  std::filesystem::create_directories(ConfigDir());
  Spit(cli_.Join("real.json"), R"({"lang": "ko"})");
  std::filesystem::create_symlink(cli_.Join("real.json"), env_.paths.config);
  EXPECT_EQ(SelectCLIlang(env_), "ko");
}

TEST_F(CliConfigTest, ReadGivesMembersOrAnError) {
  auto missing = ReadCLIConfig(env_);
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());

  WriteConfig(R"({"lang": "en", "n": 1.0})");
  auto config = ReadCLIConfig(env_);
  ASSERT_TRUE(config.has_value());
  // Values stay JSON text: the string keeps its quotes and 1.0 does not become 1.
  EXPECT_EQ(*config, (RawObject{{"lang", "\"en\""}, {"n", "1.0"}}));

  // "null" and "[]" are valid JSON but not objects. An empty file is an error too, unlike a
  // missing one, which reads as no members.
  for (const char* bad : {"null", "[]", "{", ""}) {
    WriteConfig(bad);
    auto invalid = ReadCLIConfig(env_);
    ASSERT_FALSE(invalid.has_value()) << bad;
    EXPECT_TRUE(base::Is(invalid.error(), kErrInvalidConfig)) << bad;
    EXPECT_EQ(invalid.error().Text(), "invalid quorlet config");
  }

  // A directory in the file's place gives a read error other than "does not exist", which is
  // passed on instead of being turned into the invalid-config error.
  std::filesystem::remove(env_.paths.config);
  std::filesystem::create_directory(env_.paths.config);
  auto unreadable = ReadCLIConfig(env_);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().Text(), "read " + env_.paths.config + ": is a directory");
}

TEST_F(CliConfigTest, WriteCreatesTheFileAndItsDirectory) {
  ASSERT_TRUE(WriteCLIConfig(env_, {{"lang", "\"ko\""}}).has_value());
  EXPECT_EQ(Slurp(env_.paths.config), "{\n  \"lang\": \"ko\"\n}");
  struct stat st;
  ASSERT_EQ(::stat(env_.paths.config.c_str(), &st), 0);
  // The create mode still passes through the process's mask: with a mask of 027, 0644 becomes
  // 0640.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~CurrentUmask());
  ASSERT_EQ(::stat(ConfigDir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(Entries(ConfigDir()), std::vector<std::string>{"config.json"});
}

TEST_F(CliConfigTest, RewriteKeepsOtherMembersAsWritten) {
  // The numbers are chosen so that a round trip through a double would show, as 1.50 could come
  // back as 1.5 and 1e3 as 1000. Only the layout changes: top-level members come out sorted,
  // "lang" before "other", while the nested object keeps its order of "n" before "e".
  WriteConfig(R"({"other": {"n": 1.50, "e": 1e3, "list": [1,2]}, "lang": "en"})");
  auto config = ReadCLIConfig(env_);
  ASSERT_TRUE(config.has_value());
  (*config)["lang"] = "\"ko\"";
  ASSERT_TRUE(WriteCLIConfig(env_, *config).has_value());
  EXPECT_EQ(Slurp(env_.paths.config),
            "{\n"
            "  \"lang\": \"ko\",\n"
            "  \"other\": {\n"
            "    \"n\": 1.50,\n"
            "    \"e\": 1e3,\n"
            "    \"list\": [\n"
            "      1,\n"
            "      2\n"
            "    ]\n"
            "  }\n"
            "}");
}

TEST_F(CliConfigTest, WriteRefusesWhatIsNotARegularFile) {
  std::filesystem::create_directories(ConfigDir());
  Spit(cli_.Join("target.json"), "{}");
  std::filesystem::create_symlink(cli_.Join("target.json"), env_.paths.config);
  auto linked = WriteCLIConfig(env_, {{"lang", "\"ko\""}});
  ASSERT_FALSE(linked.has_value());
  EXPECT_TRUE(base::Is(linked.error(), kErrUnsafeConfig));
  EXPECT_EQ(linked.error().Text(), "unsafe quorlet config");
  // The refusal comes before any write, so both the link and the file it points to are unchanged.
  EXPECT_EQ(Slurp(cli_.Join("target.json")), "{}");
  EXPECT_TRUE(std::filesystem::is_symlink(env_.paths.config));

  std::filesystem::remove(env_.paths.config);
  std::filesystem::create_directory(env_.paths.config);
  auto directory = WriteCLIConfig(env_, {{"lang", "\"ko\""}});
  ASSERT_FALSE(directory.has_value());
  EXPECT_TRUE(base::Is(directory.error(), kErrUnsafeConfig));
  EXPECT_EQ(Entries(ConfigDir()), std::vector<std::string>{"config.json"});
}

// The real file system, except that the rename of a replacement is
// refused; records the temporary names it was given.
class RenameFails final : public CliFileSystem {
 public:
  base::Result<struct stat> Lstat(const std::string& p) override { return os_.Lstat(p); }
  base::Status MkdirAll(const std::string& p, mode_t m) override { return os_.MkdirAll(p, m); }
  base::Result<std::string> ReadFile(const std::string& p) override { return os_.ReadFile(p); }
  base::Result<std::string> ReadRegularFile(const std::string& p, size_t max) override {
    return os_.ReadRegularFile(p, max);
  }
  base::Status Remove(const std::string& p) override { return os_.Remove(p); }
  base::ReplaceResult ReplaceFile(const std::string& p, std::string_view d,
                                  const base::ReplaceOptions& options) override {
    // Works on a copy of the caller's options. The name function refers back to the originals,
    // which is valid because it is used only while this call runs.
    base::ReplaceOptions refused = options;
    refused.temp_name = [this, &options](int attempt) -> base::Result<std::string> {
      auto name = options.temp_name(attempt);
      // Only names that were really produced are recorded; an error is handed on unrecorded.
      if (name) written_.push_back(*name);
      return name;
    };
    // An error from this hook ends the replacement, so the test needs no special permissions to
    // make the rename fail.
    refused.before_rename = [] { return base::Status(base::Fail(base::Error("rename refused"))); };
    return os_.ReplaceFile(p, d, refused);
  }
  std::vector<std::string> written_;

 private:
  OsFileSystem os_;
};

TEST_F(CliConfigTest, FailedRenameRemovesTheTemporaryFile) {
  WriteConfig(R"({"lang": "en"})");
  RenameFails fs;
  // The environment only borrows the file system, so the local object must outlive the write.
  env_.fs = &fs;
  auto written = WriteCLIConfig(env_, {{"lang", "\"ko\""}});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Text(), "rename refused");
  // A single name shows that a refused rename is not tried again under another one.
  ASSERT_EQ(fs.written_.size(), 1u);
  const std::string temp = fs.written_[0];
  EXPECT_TRUE(temp.starts_with(".config.json.")) << temp;
  EXPECT_TRUE(temp.ends_with(".tmp")) << temp;
  EXPECT_EQ(temp.size(), std::string(".config.json.").size() + 16 + 4) << temp;
  // The prefix ".config.json." has 13 characters, so the digits fill positions 13 to 28 and the
  // first character that is not one must be the dot of ".tmp" at 29, which is 33 - 4.
  EXPECT_EQ(temp.find_first_not_of("0123456789abcdef", 13), temp.size() - 4) << temp;
  EXPECT_EQ(Entries(ConfigDir()), std::vector<std::string>{"config.json"});
  // The old content survives because the new text only ever went to the temporary file.
  EXPECT_EQ(Slurp(env_.paths.config), R"({"lang": "en"})");
}

}  // namespace
}  // namespace quorlet::cmd
