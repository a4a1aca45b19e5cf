// The built-in kinds: the registry that ties a kind's name to its print
// record type and its built-in template, the product mark the share card
// shows, the phone value of print records and the sample records.
//
//   Result<render::Template> t = builtins::Builtin("invoice");
//   std::optional<builtins::SampleRecord> s = builtins::Sample("invoice");
//
// Templates and samples are built anew on every call; callers may change
// what they get. Everything here may be used from any number of threads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/core/error.h"
#include "print/builtins/print_records.h"
#include "print/render/template.h"
#include "print/render/value.h"
#include "print/schema/schema.h"

namespace daze::builtins {

// One registry entry.
struct BuiltinKind {
  std::string Kind;                   // as documents, templates and the API spell it
  const schema::Type* Record;         // the print record type: its schema and records
  render::Template (*Template)();     // builds the kind's template anew
};

// The document kinds, in order; a kind is a printable document kind when it
// is listed here.
std::span<const BuiltinKind> DocumentKinds();
// The kinds that are no documents, in order.
std::span<const BuiltinKind> OtherKinds();

// The kind's built-in template, looked up byte for byte among DocumentKinds,
// then OtherKinds. Fails "producer: unknown kind %q".
Result<render::Template> Builtin(std::string_view kind);

// The product mark: a 48 × 48 SVG document of 565 bytes ending in a line feed.
std::string_view MarkSVG();
// The mark's SHA-256, 64 lower-case hexadecimal digits: the name it is served
// under as a static picture asset.
const std::string& MarkSHA();

// The phone value of a print record: the number as typed (trimmed) and, when
// it is a valid number for the country (a two-letter code, a country name of
// the four neighbours, else Austria), its E.164 form. Never fails.
render::Phone Phone(std::string_view number, std::string_view country);

// A share card for a display name: branded unless the name is empty or the
// product word, and the size flag of the name's length in characters.
Card CardFor(std::string_view name, std::string_view tagline);

// A record of one of the built-in kinds.
using SampleRecord = std::variant<Invoice, Protocol, Worktime, Card>;
// The fixed sample record of a kind ("invoice", "protocol", "worktime",
// "card"); nothing for any other name.
std::optional<SampleRecord> Sample(std::string_view kind);
// The sample as a render record.
Result<render::Record> ToRecord(const SampleRecord& r);

// Content of one text block per string, each a single run.
render::Content prose(const std::vector<std::string>& paragraphs);

}  // namespace daze::builtins
