// The flag set: flags defined by type, boolean words, the parse of the arguments,
// and the defaults listing of the usage.
#include "config/conf/flags.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/core/text.h"
#include "config/conf/values.h"

namespace daze::conf {

// Holds typed flags sorted by name and writes parsed arguments straight into the callers'
// variables through stored pointers, which must therefore stay valid through Parse. The typed
// definers share Define, then put the default into the target and keep its text for the listing.
// Parse finds each flag by binary search, converts its value and marks it set, which is how IsSet
// tells a given flag from one left at its default. A faulty definition aborts the process, while a
// faulty argument comes back as an Error.
const Error ErrHelp = Error::New("flag: help requested");

namespace {

[[noreturn]] void Fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

}  // namespace

// Only these exact spellings count: "yes" and "tRUE" are refused here although a file value may
// use them. On failure *out is left unchanged.
bool ParseFlagBool(std::string_view s, bool* out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "True", "TRUE"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "False", "FALSE"};
  for (auto w : kTrue) {
    if (s == w) return *out = true, true;
  }
  for (auto w : kFalse) {
    if (s == w) return *out = false, true;
  }
  return false;
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

FlagSet::Flag& FlagSet::Define(std::string_view name, std::string_view usage, Target target) {
  // Parse strips leading dashes and cuts the name at the first '=', so a flag named with either
  // could not be reached.
  if (name.empty() || name[0] == '-' || name.find('=') != std::string_view::npos) {
    Fatal(fmt::format("flag {} begins with - or holds =", Quote(name)));
  }
  if (Lookup(name)) Fatal(fmt::format("{} flag redefined: {}", name_, name));
  auto f = std::make_unique<Flag>();
  f->name = std::string(name);
  f->usage = std::string(usage);
  f->target = target;
  // Inserting at the lower bound keeps flags_ sorted, which Lookup's binary search depends on and
  // which also orders the listing.
  auto at = std::lower_bound(flags_.begin(), flags_.end(), name,
                             [](const std::unique_ptr<Flag>& a, std::string_view n) { return a->name < n; });
  // The vector holds pointers, so the returned Flag stays where it is when later insertions shift
  // the elements.
  return **flags_.insert(at, std::move(f));
}

void FlagSet::String(std::string_view name, std::string_view usage, std::string* target, std::string def,
                     ValueCheck check) {
  Flag& f = Define(name, usage, target);
  f.check = check;
  // The text has to be taken before def is moved into the target. An empty default leaves def_text
  // empty, and the listing then omits it.
  if (!def.empty()) f.def_text = Quote(def);
  *target = std::move(def);
}

void FlagSet::Bool(std::string_view name, std::string_view usage, bool* target, bool def) {
  Flag& f = Define(name, usage, target);
  if (def) f.def_text = "true";
  *target = def;
}

void FlagSet::Int(std::string_view name, std::string_view usage, int64_t* target, int64_t def) {
  Flag& f = Define(name, usage, target);
  if (def != 0) f.def_text = std::to_string(def);
  *target = def;
}

void FlagSet::Duration(std::string_view name, std::string_view usage, std::chrono::nanoseconds* target,
                       std::chrono::nanoseconds def) {
  Flag& f = Define(name, usage, target);
  if (def.count() != 0) f.def_text = FormatDuration(def);
  *target = def;
}

FlagSet::Flag* FlagSet::Lookup(std::string_view name) {
  return const_cast<Flag*>(static_cast<const FlagSet*>(this)->Lookup(name));
}

const FlagSet::Flag* FlagSet::Lookup(std::string_view name) const {
  auto at = std::lower_bound(flags_.begin(), flags_.end(), name,
                             [](const std::unique_ptr<Flag>& a, std::string_view n) { return a->name < n; });
  // The lower bound is only the first name not less than the one sought: "read" would land on
  // "read-only", so equality must be tested as well.
  if (at == flags_.end() || (*at)->name != name) return nullptr;
  return at->get();
}

bool FlagSet::IsSet(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f && f->set;
}

bool FlagSet::IsDefined(std::string_view name) const { return Lookup(name) != nullptr; }

// Flags take effect one by one, so after an error the earlier ones stay written and marked set,
// while args_ keeps its former content.
Error FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view s = args[i];
    // A lone "-" or a word without a dash ends the flags and stays among the remaining arguments.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string_view name = s.substr(dashes);
    // This refuses "---x", "-=x" and "--=x", where no name follows the dashes.
    if (name.empty() || name[0] == '-' || name[0] == '=') return Errorf("bad flag syntax: {}", s);
    std::string_view value;
    bool has_value = false;
    // "--listen=:80" splits into "listen" and ":80". "-x=" has a value that is empty, which
    // has_value keeps apart from no value at all.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    Flag* f = Lookup(name);
    if (!f) {
      // Help is recognised only when no such flag is defined, so a caller may define its own -h or
      // -help.
      if (name == "help" || name == "h") return ErrHelp;
      return Errorf("flag provided but not defined: -{}", name);
    }
    // A boolean does not take the next argument: "-v false" sets v to true, and "false" then ends
    // the flags. Turning it off needs "-v=false".
    if (bool** b = std::get_if<bool*>(&f->target)) {
      bool v = true;
      if (has_value && !ParseFlagBool(value, &v)) {
        return Errorf("invalid boolean value {} for -{}: parse error", Quote(value), name);
      }
      **b = v;
    } else {
      if (!has_value) {
        if (i + 1 >= args.size()) return Errorf("flag needs an argument: -{}", name);
        // The next argument is taken whatever it looks like, so "-n -5" gives n the value "-5".
        // The increment keeps it from being read as a flag.
        value = args[++i];
      }
      // The check runs before the conversion writes anything, so a refused value leaves the target
      // as it was.
      if (f->check && !TrimSpace(value).empty()) {
        if (Error err = f->check(TrimSpace(value))) {
          return Errorf("invalid value {} for flag -{}: {}", Quote(value), name, err.message());
        }
      }
      bool ok = std::visit(
          [&](auto* t) {
            using T = std::remove_pointer_t<decltype(t)>;
            if constexpr (std::is_same_v<T, std::string>) {
              t->assign(value);
              return true;
            } else if constexpr (std::is_same_v<T, int64_t>) {
              return ParseFlagInt(value, t);
            } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
              auto d = ParseDuration(value);
              if (d) *t = *d;
              return d.has_value();
            } else {
              // Booleans were handled above; this branch exists because visit must compile for
              // every alternative.
              return false;
            }
          },
          f->target);
      if (!ok) return Errorf("invalid value {} for flag -{}: parse error", Quote(value), name);
    }
    f->set = true;
  }
  // i now indexes the first argument not consumed, or equals the size when none is left, which
  // gives an empty list.
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& f : flags_) {
    std::string line = "  -" + f->name;
    std::visit(
        [&](auto* t) {
          using T = std::remove_pointer_t<decltype(t)>;
          if constexpr (std::is_same_v<T, std::string>) line += " string";
          if constexpr (std::is_same_v<T, int64_t>) line += " int";
          if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) line += " duration";
        },
        f->target);
    // Only a one-letter boolean fits in four characters: "  -v" keeps its usage on the same line,
    // while "  -n int" moves it to the next.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : f->usage) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    if (!f->def_text.empty()) line += " (default " + f->def_text + ")";
    out += line;
    out += '\n';
  }
  return out;
}

std::string FlagSet::Usage() const { return "Usage of " + name_ + ":\n" + Defaults(); }

}  // namespace daze::conf
