// The configuration binder: one record type, three inputs (an INI file,
// command-line flags and secret environment variables).
//
// A record type T is a record of section records (and, optionally, text maps)
// and declares its schema beside it as a static member function:
//
//   struct Server { std::string listen; bool read_only = false; };
//   struct Config {
//     Server server;
//     static std::vector<conf::Field> ConfFields() {
//       return {conf::Section(&Config::server, "server", "server", {
//           conf::Leaf(&Server::listen, "listen", {.ini = "listen", .flag = "listen",
//                                                   .def = ":8080", .usage = "listen address"}),
//           conf::Leaf(&Server::read_only, "read_only", {.ini = "read_only", .flag = "read-only"}),
//       })};
//     }
//     Error Validate() const;  // optional; run at the end of Decode
//   };
//
// The second argument of Section, Leaf and Map is the member's name, used only
// in the messages about a faulty schema.
//
// Rules:
// - Value kinds of a leaf: text (std::string), boolean (bool), optional
//   boolean (std::optional<bool>, never a flag), integer (int64_t) and duration
//   (std::chrono::nanoseconds); other member types do not compile. In the file
//   and in defaults a boolean is 1/true/yes/on or 0/false/no/off in any case;
//   an integer is a leading decimal number (the rest is ignored); a duration
//   is like "90s" or "1h30m".
// - A secret (tag `secret` = environment variable NAME) has no flag and no
//   default and is text. NAME, when not blank, replaces the value (trimmed);
//   else NAME_FILE, when not blank, names a file whose trimmed content
//   replaces it (even when empty); else the file's value stays.
// - A text leaf may carry a check (tag `check`): a value from the file or
//   a flag that is not blank is tested, trimmed, when it is read, and one
//   that fails is refused with the check's words behind the key's name
//   ("config: section.key: ...") or the flag's ("invalid value "x" for flag
//   -name: ..."), so that a value its consumer cannot take stops the start.
// - The file may hold only declared sections and keys; a blank value keeps the
//   default. Validation (T::Validate) sees defaults, file and secrets; flags
//   given explicitly are laid over afterwards by Binder::Resolve, even when
//   they set the empty text or the default.
// - A faulty schema is a programming error: its "conf: ..." message is
//   written to standard error and the process aborts the first time the
//   schema of T is used. DeriveSchema answers the same message as an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/core/error.h"
#include "config/conf/flags.h"

namespace daze::conf {

using Duration = std::chrono::nanoseconds;
using TextMap = std::map<std::string, std::string>;

enum class Kind { kText, kBool, kOptionalBool, kInt, kDuration };

// Where a leaf's value lives inside one record.
using Slot = std::variant<std::string*, bool*, std::optional<bool>*, int64_t*, Duration*>;

// The annotations of a leaf or a top-level field.
struct Tags {
  std::string_view ini;     // section name (section, free map) or key name (leaf)
  std::string_view flag;    // leaf: command-line flag name; empty: none
  std::string_view def;     // leaf: default, parsed like a file value; empty: none
  std::string_view secret;  // leaf: environment variable; map: prefix ending in "*"
  std::string_view usage;   // leaf: the flag's help text
  ValueCheck check = nullptr;  // text leaf: the test of a value that is not blank
  std::optional<std::string_view> env;  // retired; present means a schema error
};

struct LeafDecl {
  std::string member;
  Tags tags;
  Kind kind;
  std::function<Slot(void* section)> slot;
};

// One top-level member of the record: a section or a text map.
struct Field {
  bool is_map = false;
  std::string member;
  Tags tags;
  std::vector<LeafDecl> leaves;                        // sections
  std::function<void*(void* record)> section;          // sections
  std::function<TextMap*(void* record)> map;           // maps
};

namespace detail {
template <class V>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<V, std::string>) return Kind::kText;
  else if constexpr (std::is_same_v<V, bool>) return Kind::kBool;
  else if constexpr (std::is_same_v<V, std::optional<bool>>) return Kind::kOptionalBool;
  else if constexpr (std::is_same_v<V, int64_t>) return Kind::kInt;
  else if constexpr (std::is_same_v<V, Duration>) return Kind::kDuration;
  else static_assert(sizeof(V) == 0, "a configuration key must be std::string, bool, std::optional<bool>, int64_t or std::chrono::nanoseconds");
}
}  // namespace detail

template <class S, class V>
LeafDecl Leaf(V S::*member, std::string name, Tags tags) {
  return LeafDecl{std::move(name), tags, detail::KindOf<V>(),
                  [member](void* s) -> Slot { return &(static_cast<S*>(s)->*member); }};
}

template <class T, class S>
  requires std::is_class_v<S>
Field Section(S T::*member, std::string name, std::string_view ini, std::vector<LeafDecl> leaves) {
  Field f;
  f.member = std::move(name);
  f.tags.ini = ini;
  f.leaves = std::move(leaves);
  f.section = [member](void* t) -> void* { return &(static_cast<T*>(t)->*member); };
  return f;
}

// A free-form section (tags.ini) or an environment map (tags.secret "PREFIX*").
template <class T>
Field Map(TextMap T::*member, std::string name, Tags tags) {
  Field f;
  f.is_map = true;
  f.member = std::move(name);
  f.tags = tags;
  f.map = [member](void* t) { return &(static_cast<T*>(t)->*member); };
  return f;
}

// The schema derived from the declarations.
struct Schema {
  struct LeafInfo {
    std::string section;  // INI section name
    std::string key;      // INI key name
    std::string flag, usage, def, secret;
    Kind kind;
    std::function<Slot(void*)> slot;  // over the whole record
    ValueCheck check = nullptr;        // text leaves only
    std::string Name() const;          // "section.key"
  };
  struct MapInfo {
    std::string name;  // section name, or the prefix without "*"
    std::function<TextMap*(void*)> map;
  };
  std::vector<LeafInfo> leaves;
  std::vector<MapInfo> free_sections;
  std::vector<MapInfo> env_maps;
};

Result<Schema> DeriveSchema(const std::vector<Field>& fields);

struct Options {
  // Replaces looking up one environment variable ("" when unset).
  std::function<std::string(std::string_view name)> lookup_env;
  // Replaces listing the environment ("NAME=value" entries). Without it but
  // with lookup_env, the listing is empty.
  std::function<std::vector<std::string>()> environ;
  // Replaces reading a whole file (the files that NAME_FILE variables name).
  std::function<Result<std::string>(const std::string& path)> read_file;
  bool skip_validation = false;
};

// The environment prefixes the stray check looks at.
inline constexpr std::string_view kClaimedPrefixes[] = {"NUV_", "OPENAI_", "KEELD_"};

// The process environment as "NAME=value" entries.
std::vector<std::string> ProcessEnviron();

// Reads a whole file; "open <path>: <reason>" or "read <path>: <reason>".
Result<std::string> ReadFile(const std::string& path);

namespace detail {
[[noreturn]] void SchemaFault(const Error& err);
Result<std::string> ReadConfigText(const std::string& path);
const Schema& Cached(const void* key, const std::function<std::vector<Field>()>& fields);
Error DefaultsInto(const Schema& schema, void* record);
Error DecodeInto(const Schema& schema, std::string_view text, const Options& opts, void* record);
Error CheckStrayEnv(const Schema& schema, const std::vector<std::string>& env, const std::vector<std::string>& allow);
void CopySlot(const Slot& from, const Slot& to);
Error CheckFlaggable(const Schema::LeafInfo& leaf);
void Register(FlagSet& fs, const Schema::LeafInfo& leaf, const Slot& target);

template <class T>
const Schema& SchemaOf() {
  static const char key = 0;
  return Cached(&key, [] { return T::ConfFields(); });
}

template <class T>
concept Validator = requires(const T& t) {
  { t.Validate() } -> std::convertible_to<Error>;
};
}  // namespace detail

// A record with every default parsed into its field; the rest zero.
template <class T>
T Defaults() {
  T t{};
  if (Error err = detail::DefaultsInto(detail::SchemaOf<T>(), &t)) detail::SchemaFault(err);
  return t;
}

// Decodes an INI text: refuses undeclared names, applies defaults, file
// values and secrets, and validates. Returns the record or the first error.
template <class T>
Result<T> Decode(std::string_view text, const Options& opts = {}) {
  T t{};
  if (Error err = detail::DecodeInto(detail::SchemaOf<T>(), text, opts, &t)) return err;
  if constexpr (detail::Validator<T>) {
    if (!opts.skip_validation) {
      if (Error err = t.Validate()) return err;
    }
  }
  return t;
}

// Reads the file at path and decodes it. A file that cannot be opened gives
// the file system's error ("open <path>: <reason>"); one that cannot be read
// "read config: read <path>: <reason>".
template <class T>
Result<T> LoadWith(const std::string& path, const Options& opts = {}) {
  Result<std::string> text = detail::ReadConfigText(path);
  if (!text.ok()) return text.error();
  return Decode<T>(*text, opts);
}

// Checks "NAME=value" entries: a name under a claimed prefix that is neither
// a declared secret (or its _FILE twin), an allow-list entry, nor under an
// environment map's prefix or an allow-list entry ending in "*" is stray.
// All strays are named in one error, sorted.
template <class T>
Error CheckStrayEnv(const std::vector<std::string>& env, const std::vector<std::string>& allow) {
  return detail::CheckStrayEnv(detail::SchemaOf<T>(), env, allow);
}

// Registers one flag per flagged leaf on a flag set and lays the flags given
// explicitly over a loaded record. The binder must outlive the parsing.
template <class T>
class Binder {
 public:
  static Binder Bind(FlagSet& fs) {
    const Schema& schema = detail::SchemaOf<T>();
    Binder b(fs, schema);
    for (const auto& leaf : schema.leaves) {
      if (leaf.flag.empty()) continue;
      if (Error err = detail::CheckFlaggable(leaf)) detail::SchemaFault(err);
      detail::Register(fs, leaf, leaf.slot(b.flags_.get()));
    }
    return b;
  }

  // A copy of loaded with every explicitly given flag's value laid over.
  T Resolve(const T& loaded) const {
    T out = loaded;
    for (const auto& leaf : schema_->leaves) {
      if (leaf.flag.empty() || !fs_->IsSet(leaf.flag)) continue;
      detail::CopySlot(leaf.slot(flags_.get()), leaf.slot(&out));
    }
    return out;
  }

  // The record the flags write into.
  const T& flags() const { return *flags_; }

 private:
  Binder(FlagSet& fs, const Schema& schema)
      : fs_(&fs), schema_(&schema), flags_(std::make_unique<T>(Defaults<T>())) {}
  FlagSet* fs_;
  const Schema* schema_;
  std::unique_ptr<T> flags_;
};

}  // namespace daze::conf
