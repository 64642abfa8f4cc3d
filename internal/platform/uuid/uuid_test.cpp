/*
 * Checks the identifier text, the size and number of random draws, and the passing on of errors,
 * using a fake random source. The fake's script and its record of draws are shared state, so they
 * are reset before each test and again before each table row.
 */
#include "internal/platform/uuid/uuid.hpp"

#include <array>
#include <string_view>

#include <gtest/gtest.h>

#include "internal/platform/securerandom/fake.hpp"

namespace {

class NewRandomTest : public testing::Test {
 protected:
  void SetUp() override { securerandom::ResetFake(); }
};

// The bytes appear in order, high digit first, with only the version and
// variant bits overwritten.
TEST_F(NewRandomTest, WritesTheBytesWithVersionAndVariantSet) {
  struct Case {
    std::array<unsigned char, 16> bytes;
    std::string_view text;
  };
  // All-zero and all-one bytes show which bits are forced: byte 6 turns into 40 or 4f, and byte 8
  // into 80 or bf.
  const Case cases[] = {
      {{}, "00000000-0000-4000-8000-000000000000"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f},
       "00010203-0405-4607-8809-0a0b0c0d0e0f"},
      {{0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0xa2, 0xd3, 0x5a, 0x45, 0x66, 0x14, 0x17, 0x40, 0xbe, 0xef},
       "123e4567-e89b-42d3-9a45-66141740beef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Without this reset the draws of earlier rows would still be counted, and the check for
    // exactly one draw would fail from the second row on.
    securerandom::ResetFake();
    securerandom::ScriptBytes(c.bytes);
    auto [text, err] = uuid::NewRandom();
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(text, c.text);
    ASSERT_EQ(securerandom::Draws().size(), 1u);
    EXPECT_EQ(securerandom::Draws()[0].Size, 16u);
  }
}

TEST_F(NewRandomTest, EachIdentifierDrawsFreshBytes) {
  auto [first, first_err] = uuid::NewRandom();
  auto [second, second_err] = uuid::NewRandom();
  ASSERT_FALSE(first_err);
  ASSERT_FALSE(second_err);
  EXPECT_NE(first, second);
  ASSERT_EQ(securerandom::Draws().size(), 2u);
  EXPECT_EQ(securerandom::Draws()[1].Size, 16u);
}

TEST_F(NewRandomTest, RandomSourceErrorIsReturnedAsItCame) {
  const errors::Error failure = errors::New("no entropy");
  // Draw 0 is the first one after the reset in SetUp, so the single call below meets the failure.
  securerandom::FailDraw(0, failure);
  auto [text, err] = uuid::NewRandom();
  EXPECT_TRUE(SameError(err, failure));
  EXPECT_EQ(text, "");
}

}  // namespace
