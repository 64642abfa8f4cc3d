/*
 * Checks that errors are told apart by identity, never by text, and that wrapping keeps both the
 * full message and the path to the original error.
 */
#include "internal/platform/errors/errors.hpp"

#include <gtest/gtest.h>

namespace {

constinit const errors::Sentinel kFixed{"fixed failure"};
// Same text as kFixed on purpose: only the address differs, so a comparison by text would make the
// tests fail.
constinit const errors::Sentinel kOther{"fixed failure"};

TEST(Error, EmptyMeansNoError) {
  errors::Error err;
  EXPECT_FALSE(err);
  EXPECT_EQ(err.Text(), "");
  EXPECT_FALSE(err.Cause());
  EXPECT_FALSE(errors::Wrap("prefix", err)) << "wrapping nothing gives nothing";
}

TEST(Error, SentinelIsRecognisedByIdentityNotText) {
  errors::Error err = kFixed;
  EXPECT_TRUE(err);
  EXPECT_EQ(err.Text(), "fixed failure");
  EXPECT_TRUE(errors::Is(err, kFixed));
  EXPECT_FALSE(errors::Is(err, kOther)) << "same text, different value";
  // A created error has a node and no sentinel, so equal text does not make it the fixed one.
  EXPECT_FALSE(errors::Is(errors::New("fixed failure"), kFixed));
}

TEST(Error, WrapKeepsTheCauseReachableThroughTheChain) {
  errors::Error inner = errors::New("disk on fire");
  errors::Error once = errors::Wrap("failed to save", inner);
  errors::Error twice = errors::Wrap("failed to run", once);
  // Each wrap puts its prefix before the whole text so far, so the outermost comes first.
  EXPECT_EQ(twice.Text(), "failed to run: failed to save: disk on fire");
  EXPECT_TRUE(errors::Is(twice, inner));
  EXPECT_TRUE(errors::Is(twice, once));
  // The search runs from wrapper to cause only; an inner error knows nothing of what wraps it.
  EXPECT_FALSE(errors::Is(inner, twice));
  EXPECT_TRUE(SameError(twice.Cause().Cause(), inner));

  errors::Error fixed = errors::Wrap("failed to hash password", kFixed);
  EXPECT_EQ(fixed.Text(), "failed to hash password: fixed failure");
  EXPECT_TRUE(errors::Is(fixed, kFixed));
}

TEST(Error, CreatedErrorsWithEqualTextsAreDistinct) {
  errors::Error a = errors::New("x");
  errors::Error b = errors::New("x");
  // A copy shares the node, which is why it still counts as the same error.
  errors::Error copy = a;
  EXPECT_TRUE(errors::Is(copy, a));
  EXPECT_FALSE(errors::Is(b, a));
}

TEST(Fault, CarriesTheErrorUnchanged) {
  errors::Error err = errors::New("no entropy");
  try {
    throw errors::Fault(err);
  } catch (const errors::Fault& fault) {
    EXPECT_TRUE(SameError(fault.Err(), err));
    EXPECT_STREQ(fault.what(), "no entropy");
  }
}

}  // namespace
