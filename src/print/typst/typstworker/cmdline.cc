// The parse of the engine's command line into a command, with the usage text and
// refusals that name the flag and the value.
#include "print/typst/typstworker/cmdline.h"

#include <charconv>
#include <string_view>

#include "print/typst/worker.h"

namespace daze::typstworker {
namespace {

// Turns the argument list into one Command or an error naming what was wrong. The first argument
// fixes the kind, which then decides what options and how many positional arguments are accepted.
// A single pass sorts the rest into options, stored at once, and positionals, which are only
// counted and assigned after the loop. Defaults that depend on several arguments, such as the
// output name, are worked out last. Nothing here touches the file system.
Result<int> PositiveInt(std::string_view flag, std::string_view v) {
  int n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The end check refuses trailing text such as "12x", which from_chars alone would read as 12.
  // 100000 itself is still accepted.
  if (ec != std::errc() || end != v.data() + v.size() || n <= 0 || n > 100000) {
    return Errorf("invalid value '{}' for '{}': expected a positive whole number", v, flag);
  }
  return n;
}

}  // namespace

std::string Usage() {
  // The flag names are written out a second time here; a change to the options in ParseCommandLine
  // must be repeated by hand.
  return "usage: typst compile [options] <input> [output]\n"
         "       typst query [options] <input> <selector>\n"
         "       typst --version\n"
         "options: --root <dir>, --font-path <dir>, --ignore-system-fonts, --package-path <dir>,\n"
         "         --package-cache-path <dir>\n"
         "compile: --format pdf|png, --pdf-standard <standard>, --ppi <n>, --pages <n>\n"
         "query:   --field <name>, --one, --format json\n";
}

// Options and positionals may be mixed in any order after the subcommand. A repeated option
// overwrites the earlier value, except --font-path, which adds to the list.
Result<Command> ParseCommandLine(const std::vector<std::string>& args) {
  Command cmd;
  if (args.empty()) return Error::New("missing subcommand");
  const std::string& sub = args[0];
  if (sub == "--version") {
    if (args.size() > 1) return Errorf("unexpected argument '{}'", args[1]);
    cmd.kind = Command::Kind::kVersion;
    return cmd;
  }
  // Unlike --version and --spare, this ignores whatever follows it.
  if (sub == "--help") {
    cmd.kind = Command::Kind::kHelp;
    return cmd;
  }
  if (sub == typst::kSpareArg) {
    if (args.size() > 1) return Errorf("unexpected argument '{}'", args[1]);
    cmd.kind = Command::Kind::kSpare;
    return cmd;
  }
  if (sub == "compile") {
    cmd.kind = Command::Kind::kCompile;
  } else if (sub == "query") {
    cmd.kind = Command::Kind::kQuery;
  } else {
    return Errorf("unrecognized subcommand '{}'", sub);
  }
  const bool compile = cmd.kind == Command::Kind::kCompile;
  std::vector<std::string> positional;
  bool options_end = false;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    // A lone "-" and an empty argument count as positionals. After "--" everything does, so an
    // input named "-x.typ" can be given.
    if (options_end || a.size() < 2 || a[0] != '-') {
      positional.emplace_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    // Ends the parse at once, so later arguments go unchecked, though a fault before it has
    // already been returned.
    if (a == "--help") {
      cmd.kind = Command::Kind::kHelp;
      return cmd;
    }
    std::string_view name = a, inline_value;
    bool has_inline = false;
    // Splits at the first "=" only: "--root=/a=b" gives the value "/a=b". A single-dash argument
    // is not split.
    if (size_t eq = a.find('='); eq != std::string_view::npos && a.starts_with("--")) {
      name = a.substr(0, eq);
      inline_value = a.substr(eq + 1);
      has_inline = true;
    }
    auto flag = [&](bool* out) -> Error {
      if (has_inline) return Errorf("unexpected value for '{}'", name);
      *out = true;
      return Error();
    };
    auto value = [&]() -> Result<std::string> {
      if (has_inline) return std::string(inline_value);
      if (i + 1 >= args.size()) return Errorf("a value is required for '{}'", name);
      // Moves the loop's index on, so the value is not read again as an argument. It may itself
      // start with a dash: "--root --help" sets the root to "--help".
      return args[++i];
    };
    auto set = [&](std::string* out) -> Error {
      Result<std::string> v = value();
      if (!v) return v.error();
      // Catches both "--root=" and a separate empty argument, and leaves the target as it was.
      if (v->empty()) return Errorf("a value is required for '{}'", name);
      *out = std::move(*v);
      return Error();
    };
    auto set_int = [&](int* out) -> Error {
      std::string v;
      if (Error err = set(&v)) return err;
      Result<int> n = PositiveInt(name, v);
      if (!n) return n.error();
      *out = *n;
      return Error();
    };
    Error err;
    if (name == "--root") {
      err = set(&cmd.root);
    } else if (name == "--font-path") {
      // Read into a local first, so a missing value adds no entry to the list.
      std::string p;
      err = set(&p);
      if (!err) cmd.font_paths.push_back(std::move(p));
    } else if (name == "--ignore-system-fonts") {
      err = flag(&cmd.ignore_system_fonts);
    } else if (name == "--package-path") {
      err = set(&cmd.package_path);
    } else if (name == "--package-cache-path") {
      err = set(&cmd.package_cache_path);
    } else if (name == "--format") {
      err = set(&cmd.format);
      if (!err && compile && cmd.format != "pdf" && cmd.format != "png") {
        err = Errorf("invalid value '{}' for '--format': expected pdf or png", cmd.format);
      } else if (!err && !compile && cmd.format != "json") {
        err = Errorf("invalid value '{}' for '--format': expected json", cmd.format);
      }
    } else if (compile && name == "--pdf-standard") {
      err = set(&cmd.pdf_standard);
    } else if (compile && name == "--ppi") {
      err = set_int(&cmd.ppi);
    } else if (compile && name == "--pages") {
      err = set_int(&cmd.page);
    } else if (!compile && name == "--field") {
      err = set(&cmd.field);
    } else if (!compile && name == "--one") {
      err = flag(&cmd.one);
    } else {
      // Options of the other subcommand end here too, such as --ppi for a query. The message
      // quotes the whole argument with any inline value.
      err = Errorf("unexpected argument '{}'", a);
    }
    if (err) return err;
  }
  if (positional.empty()) return Error::New("the input file is required");
  cmd.input = positional[0];
  if (compile) {
    if (positional.size() > 2) return Errorf("unexpected argument '{}'", positional[2]);
    if (positional.size() == 2) cmd.output = positional[1];
    if (cmd.format.empty()) {
      // An output not yet named also gives pdf, so the format is known before the name is built
      // from it.
      cmd.format = cmd.output.ends_with(".png") ? "png" : "pdf";
    }
    if (cmd.output.empty()) {
      std::string base = cmd.input;
      // Only a dot in the last path component starts an extension: "a/b.typ" becomes "a/b.pdf",
      // but "a.d/main" keeps its dot and becomes "a.d/main.pdf".
      if (size_t dot = base.rfind('.'); dot != std::string::npos && base.find('/', dot) == std::string::npos) {
        base.resize(dot);
      }
      cmd.output = base + "." + cmd.format;
    }
    // Checked after the name is derived, because "compile main.pdf" without an output arrives at
    // "main.pdf" again.
    if (cmd.output == cmd.input) return Error::New("the output would overwrite the input");
  } else {
    // A query has no default selector, so exactly two positionals are needed. Its format stays
    // empty unless given.
    if (positional.size() < 2) return Error::New("the selector is required");
    if (positional.size() > 2) return Errorf("unexpected argument '{}'", positional[2]);
    cmd.selector = positional[1];
  }
  return cmd;
}

}  // namespace daze::typstworker
