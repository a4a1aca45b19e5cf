// Sentinels and payloads shared across packages, so that error classification
// (logsafe) and problem mapping need not depend on the packages that raise them.
#pragma once

#include <string>

#include "base/core/error.h"

namespace daze {

// Context ends.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

// Database client.
extern const Error ErrNoRows;            // "no rows in result set"
extern const Error ErrTxClosed;          // "tx is closed"
extern const Error ErrTxCommitRollback;  // "commit unexpectedly resulted in rollback"
extern const Error ErrDbConnect;         // "failed to connect to database"
// A text value bound for the database holds a NUL byte, which PostgreSQL text
// cannot store: invalid input, refused rather than stored cut.
extern const Error ErrNULInText;  // "text cannot hold a NUL character"
// Text from outside that is not well-formed UTF-8 (a Latin-1 name, a cut
// sequence): refused rather than stored with replacement characters.
extern const Error ErrInvalidUTF8;  // "text must be valid UTF-8"

// A cap on concurrent work is reached: the caller may try again shortly
// (503 with Retry-After at the API).
extern const Error ErrBusy;  // "too many calls in progress"

// A piece of work beyond one of the system's bounds (a document too large to
// print): refused, not tried (413 at the API). `detail` says what is too
// large and names the bound.
struct TooLarge {
  std::string detail;
};
// An error with the TooLarge payload whose text is the detail.
Error NewTooLarge(std::string detail);

// Streams.
extern const Error ErrEOF;            // "EOF"
extern const Error ErrUnexpectedEOF;  // "unexpected EOF"

// A PostgreSQL server error with its fields, carried as the payload of the
// error the database layer returns.
struct PgError {
  std::string severity;
  std::string sqlstate;
  std::string message;
  std::string detail;
  std::string hint;
  std::string schema;
  std::string table;
  std::string column;
  std::string datatype;
  std::string constraint;
};

// A network failure (dial, read, write); `timeout` when it was a time-out.
struct NetError {
  bool timeout = false;
};

// Builds an error with the PgError payload; its text is "ERROR: <message>
// (SQLSTATE <code>)" as the PostgreSQL drivers write it.
Error NewPgError(PgError pg);

// Builds a network error with the given text.
Error NewNetError(std::string message, bool timeout);

}  // namespace daze
