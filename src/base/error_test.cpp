/*
 * Checks that an error stays findable after it has been wrapped, coded or joined. The tests build
 * small chains with Errorf, PathError and Join, then search them from the outermost error with Is
 * and the Find functions. They share one sentinel and two code domains, so a match by node can be
 * told from a match by text, and a match by domain from one by code.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/format.h"

namespace quorlet::base {
namespace {

const Error kSentinel{"comp: sentinel"};
const CodeDomain kTrustDomain{"trust"};
const CodeDomain kNoiseDomain{"noise"};

TEST(Error, IsWalksWrappedCauses) {
  Error inner = Errorf("read %s: %w", "x", kSentinel);
  Error outer = Errorf("load: %w", inner);
  EXPECT_EQ(outer.Text(), "load: read x: comp: sentinel");
  EXPECT_TRUE(Is(outer, kSentinel));
  // The middle of a chain is a target too, not just its innermost cause.
  EXPECT_TRUE(Is(outer, inner));
  // Same text is not the same error.
  EXPECT_FALSE(Is(outer, Error("comp: sentinel")));
  // %v prints but does not wrap.
  EXPECT_FALSE(Is(Errorf("load: %v", kSentinel), kSentinel));
}

TEST(Error, CodesMatchByDomainAndValue) {
  Error fork = Error::Code(kTrustDomain, "trust_fork");
  Error wrapped = Errorf("apply: %w", fork);
  EXPECT_TRUE(Is(wrapped, Error::Code(kTrustDomain, "trust_fork")));
  EXPECT_FALSE(Is(wrapped, Error::Code(kTrustDomain, "trust_json")));
  // The code text agrees here and only the domain differs.
  EXPECT_FALSE(Is(wrapped, Error::Code(kNoiseDomain, "trust_fork")));
  EXPECT_EQ(FindCode(wrapped, kTrustDomain), "trust_fork");
  EXPECT_EQ(FindCode(wrapped, kNoiseDomain), "");
}

TEST(Error, ErrnoClassesMatchWrappedSystemErrors) {
  Error e = Errorf("node key: %w", PathError("open", "/var/lib/x", ENOENT));
  EXPECT_EQ(e.Text(), "node key: open /var/lib/x: no such file or directory");
  EXPECT_TRUE(Is(e, kErrNotExist));
  EXPECT_FALSE(Is(e, kErrNoSpace));
  EXPECT_EQ(FindErrno(e), ENOENT);
  EXPECT_EQ(FindPath(e), "/var/lib/x");
  EXPECT_EQ(FindPath(Error("plain")), "");
}

TEST(Error, JoinKeepsEveryError) {
  Error a{"a failed"};
  Error j = Join({a, Error::Code(kTrustDomain, "trust_state")});
  // A code error's text is its code, so it reads as the second joined line.
  EXPECT_EQ(j.Text(), "a failed\ntrust_state");
  EXPECT_TRUE(Is(j, a));
  EXPECT_EQ(FindCode(j, kTrustDomain), "trust_state");
}

}  // namespace
}  // namespace quorlet::base
