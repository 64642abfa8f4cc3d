/*
 * Checks against a real database file that making a Queries does no work by itself, and that
 * WithTx ties its operations to the fate of the transaction.
 */
#include "internal/database/db.hpp"

#include <gtest/gtest.h>

#include "internal/database/test_database.hpp"

namespace database {
namespace {

const context::Context kBackground = context::Context::Background();

TEST(NewTest, TouchesNothingSoAMissingFileShowsOnlyAtTheFirstOperation) {
  TestDatabase db("");
  Queries queries = New(db.Handle());
  EXPECT_FALSE(db.FileExists());

  // The driver creates the file, empty, and the insert finds no table.
  auto [user, err] = queries.CreateUser(kBackground, {"id", "name", "hash"});
  EXPECT_TRUE(err);
  EXPECT_EQ(user, User{});
  EXPECT_TRUE(db.FileExists());
  // The failed insert leaves a file behind but no table in it.
  EXPECT_EQ(db.Rows("SELECT count(*) FROM sqlite_schema"), std::vector<std::string>{"0"});
}

TEST(WithTxTest, RunsTheOperationsInsideTheTransaction) {
  TestDatabase db(AppSchema());
  Queries queries = New(db.Handle());
  // The rollback round comes first: it leaves no row, so the commit round can insert the same id
  // again.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    auto [tx, begin_err] = db.Handle().BeginTx(kBackground);
    ASSERT_FALSE(begin_err) << begin_err.Text();
    auto [user, err] = queries.WithTx(*tx).CreateUser(kBackground, {"id", "name", "hash"});
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(db.Rows("SELECT count(*) FROM user"), std::vector<std::string>{"0"});  // not yet committed
    // Either call returns an error value, which is false on success.
    EXPECT_FALSE(commit ? tx->Commit() : tx->Rollback());

    auto [stored, get_err] = queries.GetUser(kBackground, "id");
    if (commit) {
      EXPECT_FALSE(get_err) << get_err.Text();
      // Comparing whole records also covers `created_at`, which the insert was not given but
      // returned.
      EXPECT_EQ(stored, user);
    } else {
      EXPECT_TRUE(errors::Is(get_err, sql::ErrNoRows)) << get_err.Text();
    }
  }
}

}  // namespace
}  // namespace database
