/*
 * Checks the units at three levels: exact bytes against golden files, error texts for refused
 * paths, and systemd's own verifier where the host has it. The template renderer is tested here
 * too, with small inputs of its own, because the units depend on values being inserted unchanged.
 */
#include "node/platform/units.h"

#include <string>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "node/platform/errors.h"
#include "node/platform/look_path.h"
#include "node/platform/runner.h"
#include "node/platform/testing/expected_calls.h"
#include "node/platform/testing/files.h"
#include "node/platform/unit_template.h"

namespace quorlet::node::platform {
namespace {

using testing::ReadText;


// The golden files pin every byte of both templates, so a changed directive needs the same change
// in the test data. The second path shows that the executable comes from the argument, which one
// path alone would not prove.
TEST(UnitContentTest, MatchesTheGoldenFilesByteForByte) {
  auto exec_unit = GenerateExecUnitContent("/usr/local/bin/quorlet");
  ASSERT_TRUE(exec_unit) << exec_unit.error().Text();
  EXPECT_EQ(*exec_unit, ReadText(testing::Testdata("quorlet-exec.service")).value());
  auto net_unit = GenerateNetUnitContent("/usr/local/bin/quorlet");
  ASSERT_TRUE(net_unit) << net_unit.error().Text();
  EXPECT_EQ(*net_unit, ReadText(testing::Testdata("quorlet-net.service")).value());

  auto other = GenerateNetUnitContent("/opt/q/bin/quorlet-2.1");
  ASSERT_TRUE(other);
  // The line breaks on both sides make this match a whole line and not a part of a longer one.
  EXPECT_NE(other->find("\nExecStart=/opt/q/bin/quorlet-2.1 daemon net\n"), std::string::npos);
}

// If this path got through, its second line would become a directive of the unit. The two
// generators have the same signature, so one loop covers both through function pointers.
TEST(UnitContentTest, AnInvalidPathGivesTheValidationError) {
  for (auto generate : {GenerateExecUnitContent, GenerateNetUnitContent}) {
    auto unit = generate("/usr/bin/quorlet\nExecStartPre=/bin/sh");
    ASSERT_FALSE(unit);
    EXPECT_TRUE(base::Is(unit.error(), kErrInvalidExecutablePath));
    // The text starts with the code's own message and not with "render", so the validation error
    // arrives without the rendering prefix.
    EXPECT_TRUE(unit.error().Text().starts_with("platform: invalid executable path: path "))
        << unit.error().Text();
  }
}

TEST(ValidateExecPathTest, AcceptsOnlyCleanAbsolutePlainPaths) {
  struct Case {
    std::string path;
    std::string want;  // "" when accepted
  };
  // The expected text tells which check refused the path. "/" is absolute and clean, so it is the
  // character check that reports it. A line break in a path is expected as a backslash and an "n",
  // because %q escapes it.
  const Case cases[] = {
      {"/usr/local/bin/quorlet", ""},
      {"/opt/Q_1/bin/quorlet-2.0", ""},
      {"/a", ""},
      {"", "platform: invalid executable path: empty executable path"},
      {"usr/local/bin/quorlet",
       "platform: invalid executable path: path \"usr/local/bin/quorlet\" must be absolute"},
      {"/usr//bin/quorlet",
       "platform: invalid executable path: path \"/usr//bin/quorlet\" must be clean (no .. or "
       "double slashes)"},
      {"/usr/bin/../bin/quorlet",
       "platform: invalid executable path: path \"/usr/bin/../bin/quorlet\" must be clean (no .. "
       "or double slashes)"},
      {"/usr/local/bin/quorlet/",
       "platform: invalid executable path: path \"/usr/local/bin/quorlet/\" must be clean (no .. "
       "or double slashes)"},
      {"/usr/./bin/quorlet",
       "platform: invalid executable path: path \"/usr/./bin/quorlet\" must be clean (no .. or "
       "double slashes)"},
      {"/", "platform: invalid executable path: path \"/\" contains disallowed characters"},
      {"/usr/local/bin/quorlet tool",
       "platform: invalid executable path: path \"/usr/local/bin/quorlet tool\" contains "
       "disallowed characters"},
      {"/usr/bin/q\nx",
       "platform: invalid executable path: path \"/usr/bin/q\\nx\" contains disallowed "
       "characters"},
      {"/usr/bin/q%i",
       "platform: invalid executable path: path \"/usr/bin/q%i\" contains disallowed characters"},
      {"/usr/bin/\u00e9",
       "platform: invalid executable path: path \"/usr/bin/\u00e9\" contains disallowed "
       "characters"},
  };
  for (const Case& c : cases) {
    auto valid = ValidateExecPath(c.path);
    if (c.want.empty()) {
      EXPECT_TRUE(valid) << c.path << ": " << valid.error().Text();
      continue;
    }
    ASSERT_FALSE(valid) << c.path;
    EXPECT_EQ(valid.error().Text(), c.want);
    // Equal text does not prove that the error wraps the code, so that is checked separately.
    EXPECT_TRUE(base::Is(valid.error(), kErrInvalidExecutablePath));
  }
}

// Field B holds text that looks like an action. It has to come out as "{{.A}}" and not as "x y",
// which shows that inserted values are not scanned.
TEST(RenderTemplateTest, ReplacesNamedFieldsVerbatim) {
  const TemplateFields fields = {{"A", "x y"}, {"B", "{{.A}}"}};
  EXPECT_EQ(RenderTemplate("{{.A}}-{{.B}}-{{.A}}", fields).value(), "x y-{{.A}}-x y");
  // Only "{{." opens an action, so "{{ " is plain text and needs no closing mark.
  EXPECT_EQ(RenderTemplate("no fields {{ here", fields).value(), "no fields {{ here");
  auto unknown = RenderTemplate("a {{.C}}", fields);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "no field \"C\"");
  // Byte 2 is where the action opens, after "a ": the message points to the opening mark, not to
  // the end of the text.
  auto open = RenderTemplate("a {{.A", fields);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().Text(), "unclosed action at byte 2");
}

// systemd's own check of both units, rendered for the built executable.
TEST(UnitContentTest, SystemdAnalyzeVerifiesBothUnits) {
  if (!LookPath("systemd-analyze", kSystemPath)) {
    GTEST_SKIP() << "systemd-analyze is not installed (package systemd): units not verified";
  }
  // systemd-analyze also checks that the ExecStart= program exists, hence the executable from the
  // build. Its path has to pass ValidateExecPath itself, or the assertions below fail.
  const std::string exec_path = QUORLET_BUILT_EXECUTABLE;
  base::testing::TempDir dir;
  auto exec_unit = GenerateExecUnitContent(exec_path);
  ASSERT_TRUE(exec_unit) << exec_unit.error().Text();
  auto net_unit = GenerateNetUnitContent(exec_path);
  ASSERT_TRUE(net_unit) << net_unit.error().Text();
  testing::WriteText(dir.Join("quorlet-exec.service"), *exec_unit);
  testing::WriteText(dir.Join("quorlet-net.service"), *net_unit);
  // The net unit refers to the exec unit in Requires= and After=, so both files go to the verifier
  // in one call.
  ExecRunner runner;
  auto run = runner.Run(base::Context(), "systemd-analyze",
                        {"verify", dir.Join("quorlet-exec.service"), dir.Join("quorlet-net.service")});
  EXPECT_TRUE(run.status) << run.status.error().Text();
  // The verifier can print a warning, for instance about an unknown directive, and still exit with
  // success, so the output has to be empty too.
  EXPECT_EQ(run.output, "");
}

}  // namespace
}  // namespace quorlet::node::platform
