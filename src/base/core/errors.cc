// The shared sentinels with their texts, and errors carrying a PostgreSQL, a
// network or a too-large payload.
#include "base/core/errors.h"

namespace daze {

// Defines the sentinels, each with a node of its own so that Is() tells them apart by identity,
// and the builders that pair a text with a typed payload for As<T>.
const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");
const Error ErrNoRows = Error::New("no rows in result set");
const Error ErrTxClosed = Error::New("tx is closed");
const Error ErrTxCommitRollback = Error::New("commit unexpectedly resulted in rollback");
const Error ErrDbConnect = Error::New("failed to connect to database");
const Error ErrNULInText = Error::New("text cannot hold a NUL character");
const Error ErrInvalidUTF8 = Error::New("text must be valid UTF-8");
const Error ErrBusy = Error::New("too many calls in progress");
const Error ErrEOF = Error::New("EOF");
const Error ErrUnexpectedEOF = Error::New("unexpected EOF");

Error NewPgError(PgError pg) {
  // An empty severity reads as ERROR: message "duplicate key" with state 23505 gives "ERROR:
  // duplicate key (SQLSTATE 23505)". The text is built first because pg is moved into the payload
  // afterwards.
  std::string text = (pg.severity.empty() ? std::string("ERROR") : pg.severity) + ": " + pg.message +
                     " (SQLSTATE " + pg.sqlstate + ")";
  return Error::WithPayload(std::move(text), std::move(pg));
}

Error NewTooLarge(std::string detail) {
  // Copied, since detail itself moves into the payload.
  std::string text = detail;
  return Error::WithPayload(std::move(text), TooLarge{std::move(detail)});
}

Error NewNetError(std::string message, bool timeout) {
  return Error::WithPayload(std::move(message), NetError{timeout});
}

}  // namespace daze
