/*
 * Checks account registration with the real bcrypt and UUID code, a mocked store and a predictable
 * random source. RegisterUser hashes the password, which draws the salt, then draws the
 * identifier, then calls CreateUser, and the tests check that order through the fake's list of
 * draws. Errors are followed from each of the three steps: a refused password, a failed identifier
 * draw and a failed store. The fake's state is shared by the whole process, so it has to be reset
 * before a test relies on draw numbers or byte values.
 */
#include "internal/features/auth/auth.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/time/time.h"
#include "internal/platform/bcrypt/bcrypt.hpp"
#include "internal/platform/securerandom/fake.hpp"

namespace {

using database::CreateUserParams;
using database::User;
using testing::_;
using testing::DoAll;
using testing::Return;
using testing::SaveArg;
using testing::StrictMock;

// The tests set expectations on CreateUser alone. The fixture wraps this class in StrictMock, so a
// call to another method, or a CreateUser call that was not expected, fails the test.
class MockQuerier : public database::Querier {
 public:
  MOCK_METHOD(errors::Result<database::Session>, CreateSession,
              (const context::Context&, const database::CreateSessionParams&), (override));
  MOCK_METHOD(errors::Result<User>, CreateUser, (const context::Context&, const CreateUserParams&), (override));
  MOCK_METHOD(errors::Error, DeleteSession, (const context::Context&, std::string_view), (override));
  MOCK_METHOD(errors::Error, DeleteUserSessions, (const context::Context&, std::string_view), (override));
  MOCK_METHOD(errors::Error, DeleteWatchListEntry,
              (const context::Context&, const database::DeleteWatchListEntryParams&), (override));
  MOCK_METHOD(errors::Result<database::Anime>, GetAnime, (const context::Context&, std::int64_t), (override));
  MOCK_METHOD(errors::Result<database::Session>, GetSession, (const context::Context&, std::string_view),
              (override));
  MOCK_METHOD(errors::Result<User>, GetUser, (const context::Context&, std::string_view), (override));
  MOCK_METHOD(errors::Result<User>, GetUserByUsername, (const context::Context&, std::string_view), (override));
  MOCK_METHOD(errors::Result<std::vector<database::GetUserWatchListRow>>, GetUserWatchList,
              (const context::Context&, std::string_view), (override));
  MOCK_METHOD(errors::Result<database::WatchListEntry>, GetWatchListEntry,
              (const context::Context&, const database::GetWatchListEntryParams&), (override));
  MOCK_METHOD(errors::Result<database::Anime>, UpsertAnime,
              (const context::Context&, const database::UpsertAnimeParams&), (override));
  MOCK_METHOD(errors::Result<database::WatchListEntry>, UpsertWatchListEntry,
              (const context::Context&, const database::UpsertWatchListEntryParams&), (override));
};

// What a store gives back: deliberately not what was sent.
User StoredRow() {
  // Identifier, name and hash all differ from what the tests send, so a service that echoed its
  // input would fail the comparison.
  return User{"11111111-2222-4333-8444-555555555555", "stored name",
              "$2a$10$storedstoredstoredstoredstoredstoredstoredstoredstore",
              timepoint::Time(absl::FromUnixSeconds(1798486451), absl::FixedTimeZone(3600))};
}

// `count` characters of three bytes each.
std::string ThreeByteChars(int count) {
  // The literal is one character in UTF-8, so 24 of them make 72 bytes and 25 make 75.
  std::string text;
  for (int i = 0; i < count; ++i) text += "\xe8\xaa\x9e";
  return text;
}

// The fake source's stream is 0, 1, 2, ...: the salt takes bytes 0 to 15,
// the identifier bytes 16 to 31, with its version and variant bits set.
constexpr std::string_view kFirstIdentifier = "10111213-1415-4617-9819-1a1b1c1d1e1f";

// GoogleTest builds a new fixture for each test, so mock expectations do not carry over from one
// test to the next.
class RegisterUserTest : public testing::Test {
 protected:
  // Puts the stream back to byte 0 and empties the list of draws, whatever an earlier test
  // consumed.
  void SetUp() override { securerandom::ResetFake(); }

  // Declared before `service`, which keeps a reference to it: members are built in this order and
  // destroyed in reverse, so the mock outlives its user.
  StrictMock<MockQuerier> querier;
  const auth::Service service = auth::NewService(querier);
  const context::Context ctx = context::Context::Background();
};

TEST_F(RegisterUserTest, StoresTheAccountAndReturnsTheRowThatCameBack) {
  CreateUserParams sent;
  std::vector<securerandom::Draw> drawn_before_store;
  // The draws are copied inside the mocked call, which shows what had been drawn at the moment the
  // store was reached.
  EXPECT_CALL(querier, CreateUser(_, _)).WillOnce([&](const context::Context&, const CreateUserParams& params) {
    sent = params;
    drawn_before_store = securerandom::Draws();
    return errors::Result<User>{StoredRow(), {}};
  });

  auto [user, err] = service.RegisterUser(ctx, "alice@example.com", "s3cret");
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(*user, StoredRow()) << "the record holds what the store returned, not what was sent";

  // 32 bytes, both draws before the store: the salt first, then the identifier.
  ASSERT_EQ(drawn_before_store.size(), 2u);
  EXPECT_EQ(drawn_before_store[0].Size, 16u);
  EXPECT_EQ(drawn_before_store[1].Size, 16u);
  // Bytes 16 to 31 are 0x10 to 0x1f. The version turns 0x16 into 0x46 and the variant turns 0x18
  // into 0x98, which gives the groups 4617 and 9819.
  EXPECT_EQ(sent.ID, kFirstIdentifier);
  EXPECT_EQ(sent.Username, "alice@example.com");
  ASSERT_EQ(sent.PasswordHash.size(), 60u);
  EXPECT_EQ(sent.PasswordHash.substr(0, 7), "$2a$10$");
  // The salt is part of the hash text, so the comparison needs nothing from the fake source.
  EXPECT_TRUE(bcrypt::CompareHashAndPassword(sent.PasswordHash, "s3cret"));
  EXPECT_EQ(securerandom::Draws().size(), 2u) << "nothing drawn after the store";
}

TEST_F(RegisterUserTest, UserNameReachesTheStoreUnchanged) {
  // Empty, padded, upper-case and non-ASCII names: trimming, case folding or validation in the
  // service would show up here.
  for (const char* username : {"", "  alice@example.com ", "ALICE@example.com", "\xe8\xaa\x9e\xe8\xaa\x9e"}) {
    SCOPED_TRACE(username);
    CreateUserParams sent;
    // gMock tries the newest expectation first, so the call in this pass meets the one just set
    // and not a used-up one from an earlier pass.
    EXPECT_CALL(querier, CreateUser(_, _)).WillOnce(DoAll(SaveArg<1>(&sent), Return(errors::Result<User>{})));
    auto [user, err] = service.RegisterUser(ctx, username, "password");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(sent.Username, username);
  }
}

// The limit is the hasher's 72 bytes; a refused password draws nothing and
// stores nothing (the strict mock fails any call).
TEST_F(RegisterUserTest, PasswordsTheHasherRefusesEndBeforeAnythingIsDrawn) {
  using std::string_literals::operator""s;
  // `cause` is a reference, so errors::Is is given the hasher's own sentinel object.
  struct Case {
    std::string password;
    const errors::Sentinel& cause;
  };
  // The second password has just 25 characters but 75 bytes, so the limit counts bytes. The third
  // needs the `s` suffix: a plain C string would end at the NUL and be accepted as "pass".
  const Case cases[] = {
      {std::string(73, 'a'), bcrypt::ErrPasswordTooLong},
      {ThreeByteChars(25), bcrypt::ErrPasswordTooLong},
      {"pass\0word"s, bcrypt::ErrPasswordContainsNul},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause.Text());
    // Starts every case from an empty list, so a draw found below belongs to this password.
    securerandom::ResetFake();
    auto [user, err] = service.RegisterUser(ctx, "alice@example.com", c.password);
    EXPECT_FALSE(user.has_value());
    EXPECT_EQ(err.Text(), "failed to hash password: " + std::string(c.cause.Text()));
    EXPECT_TRUE(errors::Is(err, c.cause)) << "the hasher's error is the cause";
    EXPECT_TRUE(securerandom::Draws().empty());
  }
}

TEST_F(RegisterUserTest, PasswordsUpToSeventyTwoBytesAreStored) {
  // Both long passwords are exactly 72 bytes, the second as 24 characters of three bytes; the
  // empty one is the lower end.
  for (const std::string& password : {std::string(72, 'a'), ThreeByteChars(24), std::string()}) {
    SCOPED_TRACE(password.size());
    CreateUserParams sent;
    EXPECT_CALL(querier, CreateUser(_, _)).WillOnce(DoAll(SaveArg<1>(&sent), Return(errors::Result<User>{})));
    auto [user, err] = service.RegisterUser(ctx, "alice@example.com", password);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_TRUE(user.has_value());
    // Comparing with the full password shows that the accepted text is the one that was hashed.
    EXPECT_TRUE(bcrypt::CompareHashAndPassword(sent.PasswordHash, password));
  }
}

TEST_F(RegisterUserTest, EveryCallHashesAndDrawsAnew) {
  // Sized up front, because the actions below keep pointers to the elements and a growing vector
  // could move them.
  std::vector<CreateUserParams> sent(2);
  EXPECT_CALL(querier, CreateUser(_, _))
      .WillOnce(DoAll(SaveArg<1>(&sent[0]), Return(errors::Result<User>{})))
      .WillOnce(DoAll(SaveArg<1>(&sent[1]), Return(errors::Result<User>{})));
  for (int call = 0; call < 2; ++call) {
    auto [user, err] = service.RegisterUser(ctx, "alice@example.com", "same password");
    ASSERT_FALSE(err) << err.Text();
  }
  // The fake is not reset between the calls, so the second reads further along the stream and gets
  // another salt and identifier.
  EXPECT_NE(sent[0].ID, sent[1].ID);
  EXPECT_NE(sent[0].PasswordHash, sent[1].PasswordHash);
  EXPECT_TRUE(bcrypt::CompareHashAndPassword(sent[0].PasswordHash, "same password"));
  EXPECT_TRUE(bcrypt::CompareHashAndPassword(sent[1].PasswordHash, "same password"));
  // Two calls with two draws each, salt and identifier.
  EXPECT_EQ(securerandom::Draws().size(), 4u);
}

// Whatever the store reports, even beside a row it did write, the caller
// gets the one ErrUserExists and no record.
TEST_F(RegisterUserTest, EveryStoreFailureIsErrUserExists) {
  // A constraint, a missing table, a lock, a cancellation and a wrapped scan error: just the first
  // is about a duplicate name, yet the outcome is the same for all five.
  const errors::Error store_errors[] = {
      errors::New("UNIQUE constraint failed: user.username"),
      errors::New("no such table: user"),
      errors::New("database is locked"),
      context::Canceled,
      errors::Wrap("sql: Scan error on column index 3, name \"created_at\"", errors::New("bad time")),
  };
  for (const errors::Error& store_err : store_errors) {
    SCOPED_TRACE(store_err.Text());
    // A filled row comes with the error, so returning the row whenever there is one would fail the
    // check below.
    EXPECT_CALL(querier, CreateUser(_, _)).WillOnce(Return(errors::Result<User>{StoredRow(), store_err}));
    auto [user, err] = service.RegisterUser(ctx, "alice@example.com", "password");
    EXPECT_FALSE(user.has_value());
    EXPECT_TRUE(SameError(err, errors::Error(auth::ErrUserExists)));
    EXPECT_EQ(err.Text(), "username already exists");
    // The store's error must not be reachable through the cause chain either.
    EXPECT_FALSE(errors::Is(err, store_err));
  }
}

TEST_F(RegisterUserTest, CancelledContextReachesOnlyTheStoreAndUnchanged) {
  auto [cancelled, cancel] = context::WithCancel(ctx);
  cancel();
  const context::Context* received = nullptr;
  EXPECT_CALL(querier, CreateUser(_, _)).WillOnce([&](const context::Context& store_ctx, const CreateUserParams&) {
    // Keeps the address, so the check below proves that the very same context object arrived, not
    // a copy.
    received = &store_ctx;
    // The context is already cancelled, so Err() is an error here and comes back to the caller as
    // ErrUserExists.
    return errors::Result<User>{{}, store_ctx.Err()};
  });

  auto [user, err] = service.RegisterUser(cancelled, "alice@example.com", "password");
  EXPECT_EQ(received, &cancelled);
  EXPECT_EQ(securerandom::Draws().size(), 2u) << "hashing and the identifier go ahead";
  EXPECT_FALSE(user.has_value());
  EXPECT_TRUE(SameError(err, errors::Error(auth::ErrUserExists)));
}

TEST_F(RegisterUserTest, IdentifierFailureIsTheFaultCarryingTheErrorUnchanged) {
  const errors::Error failure = errors::New("no entropy");
  securerandom::FailDraw(1, failure);  // the salt is draw 0, the identifier draw 1

  try {
    (void)service.RegisterUser(ctx, "alice@example.com", "password");
    ADD_FAILURE() << "returned instead of raising the fault";
  } catch (const errors::Fault& fault) {
    // Compares the error itself, not its text, so a wrapped or rebuilt error would not pass.
    EXPECT_TRUE(SameError(fault.Err(), failure));
    EXPECT_STREQ(fault.what(), "no entropy");
  }
  // The failed draw is counted too: the salt and the identifier attempt make two.
  EXPECT_EQ(securerandom::Draws().size(), 2u);
  testing::Mock::VerifyAndClearExpectations(&querier);  // CreateUser was not called

  // The service is as it was: the next call goes through to the same store.
  EXPECT_CALL(querier, CreateUser(_, _)).WillOnce(Return(errors::Result<User>{StoredRow(), {}}));
  auto [user, err] = service.RegisterUser(ctx, "alice@example.com", "password");
  ASSERT_FALSE(err) << err.Text();
  // `user` is an optional, and an empty one is unequal to any row, so this also checks that a
  // record came back.
  EXPECT_EQ(user, StoredRow());
}

}  // namespace
