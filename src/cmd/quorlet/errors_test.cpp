/*
 * Runs LocalizeError against the loaded English and Korean catalogues and against small ones built
 * by hand, and checks the text as well as the link to the original error. Text is compared
 * exactly; base::Is shows that the cause still matches, and SameNode that nothing was wrapped.
 */
#include "cmd/quorlet/errors.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "base/format.h"

namespace quorlet::cmd {
namespace {

using Messages = std::map<std::string, std::string, std::less<>>;

TEST(LocalizeErrorTest, OutOfSpaceNamesTheFile) {
  const i18n::Catalog en = *i18n::Load("en");
  const base::Error err = base::Errorf(
      "save state: %w", base::PathError("write", "/var/lib/quorlet/net/state.json", ENOSPC));
  base::Error localized = LocalizeError(en, err);
  EXPECT_EQ(localized.Text(),
            "No space left on the disk (/var/lib/quorlet/net/state.json). Free up space and run "
            "the command again.");
  EXPECT_TRUE(base::Is(localized, err));
  EXPECT_TRUE(base::Is(localized, base::kErrNoSpace));

  const i18n::Catalog ko = *i18n::Load("ko");
  EXPECT_EQ(LocalizeError(ko, err).Text(),
            "디스크 공간이 부족합니다 (/var/lib/quorlet/net/state.json). 공간을 확보한 뒤 명령을 "
            "다시 실행하세요.");
}

TEST(LocalizeErrorTest, OutOfSpaceWithoutASingleFile) {
  const i18n::Catalog en = *i18n::Load("en");
  const char* kGeneric = "No space left on the disk. Free up space and run the command again.";
  const base::Error bare = base::Errorf("flush: %w", base::Error::Errno(ENOSPC));
  const base::Error rename = base::Error::Wrap("rename /a/x.tmp /a/x: no space left on device",
                                               {base::Error::Errno(ENOSPC)});
  const base::Error empty_path = base::PathError("write", "", ENOSPC);
  // None of the three yields a path: two wrap a bare errno, and the third has an empty path. The
  // rename text does name files, but only as prose.
  for (const base::Error& err : {bare, rename, empty_path}) {
    base::Error localized = LocalizeError(en, err);
    EXPECT_EQ(localized.Text(), kGeneric) << err.Text();
    EXPECT_TRUE(base::Is(localized, err));
  }
}

TEST(LocalizeErrorTest, CatalogueWithoutTheMessages) {
  const base::Error err = base::PathError("write", "/x", ENOSPC);
  // The path /x is known here, but without err.disk_full_at the lookup falls to the general text;
  // the empty catalogue below leaves no text at all.
  const i18n::Catalog generic_only(Messages{{"err.disk_full", "full"}});
  EXPECT_EQ(LocalizeError(generic_only, err).Text(), "full");
  base::Error unchanged = LocalizeError(i18n::Catalog(), err);
  EXPECT_TRUE(unchanged.SameNode(err));
}

TEST(LocalizeErrorTest, OtherErrorsPassUnchanged) {
  const i18n::Catalog en = *i18n::Load("en");
  // The last one has the right words but no errno behind them: the match is on the cause, not the
  // text.
  for (const base::Error& err :
       {base::Error("boom"), base::PathError("open", "/x", ENOENT),
        base::Errorf("no space left on device (said the console)")}) {
    EXPECT_TRUE(LocalizeError(en, err).SameNode(err)) << err.Text();
  }
}

}  // namespace
}  // namespace quorlet::cmd
