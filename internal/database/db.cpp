/*
 * Both factories only bind a reference; WithTx ignores its own handle.
 */
#include "internal/database/db.hpp"

namespace database {

Queries New(DBTX& db) { return Queries(db); }

Queries Queries::WithTx(sql::Tx& tx) const { return Queries(tx); }

}  // namespace database
