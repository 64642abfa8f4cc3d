/*
 * Checks password hashing and comparison against known bcrypt texts and against a fake random
 * source. The fake's state is process-wide: a test scripts or fails the next salt draw, calls
 * GenerateFromPassword, then reads the recorded draws to see what was asked for. DecodeSalt turns
 * the salt part of a published hash back into bytes, so that generating with those bytes must
 * reproduce the whole text. Refused input is checked for its error, an empty hash and, except
 * where the draw itself fails, no draw or no change to the record.
 */
#include "internal/platform/bcrypt/bcrypt.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/securerandom/fake.hpp"

namespace {

// The order is what counts: a character's index is its 6-bit value, so '.' is 0, 'C' is 4 and 'W'
// is 24. It differs from the order of standard base64.
constexpr std::string_view kAlphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The 16 bytes that bcrypt writes as the 22-character salt `text`.
std::vector<unsigned char> DecodeSalt(std::string_view text) {
  // Each character adds 6 bits at the low end, and a byte is taken from the top of the pending
  // bits as soon as 8 are there. For "CC", bits is 4 * 64 + 4 = 260 with 12 pending; 260 >> 4
  // gives the byte 0x10 and 4 bits stay pending. Older bits shifted out of `bits` have been
  // emitted already.
  std::vector<unsigned char> bytes;
  unsigned bits = 0;
  int pending = 0;
  for (char c : text) {
    // Needs a character of kAlphabet: for another one find returns npos, whose low bits are all
    // ones and would overwrite the earlier bits.
    bits = (bits << 6) | static_cast<unsigned>(kAlphabet.find(c));
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      bytes.push_back(static_cast<unsigned char>(bits >> pending));
    }
  }
  // 22 characters carry 132 bits, which make 16 bytes with 4 bits left over, so for a full salt
  // this changes nothing.
  bytes.resize(16);
  return bytes;
}

std::string Repeat(std::string_view unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

class BcryptTest : public testing::Test {
 protected:
  // Draws recorded by an earlier test would otherwise be counted in this one.
  void SetUp() override { securerandom::ResetFake(); }
};

// The Openwall crypt_blowfish vectors that fit in 72 bytes, as the
// published algorithm ("$2b$" there, written "$2a$" here) gives them.
TEST_F(BcryptTest, PublishedVectors) {
  struct Case {
    // Owned, because Repeat returns a temporary that a view would outlive.
    std::string password;
    std::string_view hash;
  };
  // Some literals are split after a hex escape, since "\xa3" followed directly by "345" or "ab"
  // would be read as one longer escape. The long passwords are exactly 72 bytes: 10 + 26 + 26 +
  // 10, 36 * 2 and 24 * 3.
  const Case cases[] = {
      {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
      {"U*U*", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"},
      {"U*U*U", "$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"},
      {"", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"},
      {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
       "$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"},
      {"\xff\xff\xa3", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
      {"\xa3", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.Sa7shbm4.OzKpvFnX1pQLmQW96oUlCq"},
      {"\xff\xa3" "345", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.nRht2l/HRhr6zmCp9vYUvvsqynflf9e"},
      {"\xff\xa3" "34" "\xff\xff\xff\xa3" "345", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.o./n25XVfn6oAPaUvHe.Csk4zRfsYPi"},
      {"\xa3" "ab", "$2a$05$/OK.fbVrR/bpIqNJ5ianF.6IflQkJytoRVc1yuaNtHfiuq.FRlSIS"},
      {Repeat("\xaa\x55", 36), "$2a$05$/OK.fbVrR/bpIqNJ5ianF.R9xrDjiycxMbQE2bp.vgqlYpW5wx2yy"},
      {Repeat("\x55\xaa\xff", 24), "$2a$05$/OK.fbVrR/bpIqNJ5ianF.9tQZzcJfm3uj2NvJ/n5xkhpqLrMpWCe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    // Resetting for each case keeps index 0 of the draws pointing at this case's salt.
    securerandom::ResetFake();
    // "$2a$05$" takes 7 characters and the salt the next 22. The last salt character here is '.',
    // 'O' or 'u' (0, 16 or 48), whose low 4 bits are zero, so dropping them loses nothing and the
    // text can come out identical.
    const std::vector<unsigned char> salt = DecodeSalt(c.hash.substr(7, 22));
    securerandom::ScriptBytes(salt);

    auto [hash, err] = bcrypt::GenerateFromPassword(c.password, 5);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(hash, c.hash);
    ASSERT_EQ(securerandom::Draws().size(), 1u);
    EXPECT_EQ(securerandom::Draws()[0].Bytes, salt);
    EXPECT_TRUE(bcrypt::CompareHashAndPassword(c.hash, c.password));
  }
}

TEST_F(BcryptTest, HashIsTheSixtyCharacterTextAtTheGivenCost) {
  auto [hash, err] = bcrypt::GenerateFromPassword("correct horse", 10);
  ASSERT_FALSE(err) << err.Text();
  // 60 is 7 for the prefix, 22 for the salt and 31 for the digest.
  ASSERT_EQ(hash.size(), 60u);
  EXPECT_EQ(hash.substr(0, 7), "$2a$10$");
  // The search starts after the prefix because '$' is not in the alphabet.
  EXPECT_EQ(hash.find_first_not_of(kAlphabet, 7), std::string::npos) << hash;
  ASSERT_EQ(securerandom::Draws().size(), 1u);
  EXPECT_EQ(securerandom::Draws()[0].Size, 16u);
  EXPECT_TRUE(bcrypt::CompareHashAndPassword(hash, "correct horse"));
}

// A default view has no data at all; it is the empty password all the same.
TEST_F(BcryptTest, EmptyViewIsTheEmptyPassword) {
  auto [hash, err] = bcrypt::GenerateFromPassword(std::string_view(), 4);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(bcrypt::CompareHashAndPassword(hash, ""));
  // This hash is the published one for "", so the default view is also checked against a text not
  // made by this code.
  EXPECT_TRUE(bcrypt::CompareHashAndPassword("$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy",
                                             std::string_view()));
}

// The limit is 72 bytes, whatever the characters; every byte up to it counts.
TEST_F(BcryptTest, LengthLimitCountsBytes) {
  const std::string kThreeByteChar = "\xe8\xaa\x9e";
  struct Case {
    std::string password;
    bool accepted;
  };
  // 24 three-byte characters are 72 bytes and pass; 25 are 75 bytes and fail, although they are
  // far fewer than 72 characters.
  const Case cases[] = {
      {"", true},
      {std::string(72, 'a'), true},
      {std::string(73, 'a'), false},
      {Repeat(kThreeByteChar, 24), true},
      {Repeat(kThreeByteChar, 25), false},
      {std::string(1000, 'a'), false},
      {std::string(73, '\0'), false},  // the length is tested first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.password.size() << " bytes");
    securerandom::ResetFake();
    auto [hash, err] = bcrypt::GenerateFromPassword(c.password, 4);
    if (!c.accepted) {
      EXPECT_TRUE(errors::Is(err, bcrypt::ErrPasswordTooLong));
      EXPECT_EQ(err.Text(), "bcrypt: password length exceeds 72 bytes");
      EXPECT_EQ(hash, "");
      EXPECT_TRUE(securerandom::Draws().empty()) << "a salt was drawn for a refused password";
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_TRUE(bcrypt::CompareHashAndPassword(hash, c.password));
    if (!c.password.empty()) {
      std::string last_byte_changed = c.password;
      // Flipping the lowest bit turns 'a' into '`' and 0x9e into 0x9f, never into NUL. At 72 bytes
      // this proves that the last permitted byte still affects the hash.
      last_byte_changed.back() ^= 1;
      EXPECT_FALSE(bcrypt::CompareHashAndPassword(hash, last_byte_changed));
      EXPECT_FALSE(bcrypt::CompareHashAndPassword(hash, c.password.substr(0, c.password.size() - 1)));
    }
  }
}

TEST_F(BcryptTest, PasswordWithNulIsRefusedBeforeAnyDraw) {
  using std::string_literals::operator""s;
  // The s suffix keeps the NUL in the string; a plain literal would be cut there. The cases have
  // it alone, in the middle and at the end, and one check after the loop covers the draws of all
  // three.
  for (const std::string& password : {"\0"s, "pass\0word"s, "password\0"s}) {
    SCOPED_TRACE(password.size());
    auto [hash, err] = bcrypt::GenerateFromPassword(password, 4);
    EXPECT_TRUE(errors::Is(err, bcrypt::ErrPasswordContainsNul));
    EXPECT_EQ(err.Text(), "bcrypt: password contains a NUL byte");
    EXPECT_EQ(hash, "");
  }
  EXPECT_TRUE(securerandom::Draws().empty());
}

TEST_F(BcryptTest, CostOutsideFourToThirtyOneIsRefusedBeforeAnyDraw) {
  // 3 and 32 lie just outside the range on either side.
  for (int cost : {-1, 0, 3, 32}) {
    SCOPED_TRACE(cost);
    auto [hash, err] = bcrypt::GenerateFromPassword("password", cost);
    EXPECT_TRUE(errors::Is(err, bcrypt::ErrCostOutOfRange));
    EXPECT_EQ(hash, "");
  }
  EXPECT_TRUE(securerandom::Draws().empty());

  // The lowest accepted cost, which also shows that a one-digit cost is padded to two digits.
  auto [hash, err] = bcrypt::GenerateFromPassword("password", 4);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(hash.substr(0, 7), "$2a$04$");
}

TEST_F(BcryptTest, RandomSourceErrorIsReturnedAsItCame) {
  const errors::Error failure = errors::New("no entropy");
  securerandom::FailDraw(0, failure);
  auto [hash, err] = bcrypt::GenerateFromPassword("password", 4);
  // Is would also accept a wrapped error; SameError holds only for the very error the source gave.
  // Being a friend declared inside Error, it is found through its arguments without a namespace.
  EXPECT_TRUE(SameError(err, failure));
  EXPECT_EQ(hash, "");
}

TEST(CompareHashAndPassword, AcceptsOnlyTheWellFormedTwoATextOfThatPassword) {
  // From the published vectors: "U*U" at cost 5.
  const std::string hash = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
  ASSERT_TRUE(bcrypt::CompareHashAndPassword(hash, "U*U"));

  std::string two_b = hash;
  two_b[2] = 'b';
  std::string other_cost = hash;
  other_cost[5] = '6';
  std::string last_char_changed = hash;
  // 'W' is 24 and 'f' is 33. They differ in the upper four bits (6 against 8), which belong to the
  // digest, and not merely in the two spare bits of the last character.
  last_char_changed.back() = 'f';
  using std::string_literals::operator""s;
  struct Case {
    std::string hash;
    std::string password;
  };
  // "U*U" with a trailing NUL would match if the password were read as a C string. The shortened
  // and lengthened hashes are 59 and 61 characters, one off on each side.
  const Case cases[] = {
      {hash, "U*U*"},
      {hash, ""},
      {hash, "U*U\0"s},
      {two_b, "U*U"},
      {other_cost, "U*U"},
      {last_char_changed, "U*U"},
      {hash.substr(0, 59), "U*U"},
      {hash + ".", "U*U"},
      {"", "U*U"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    EXPECT_FALSE(bcrypt::CompareHashAndPassword(c.hash, c.password));
  }
}

}  // namespace
