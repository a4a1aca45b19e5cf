// PostgreSQL's client programs pg_dump and pg_restore, run as child processes
// with the connection taken from the direct database URL: every parameter it
// names reaches the program, through libpq's environment variables.
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "base/core/text.h"
#include "domains/tenantbackup/backup/internal.h"
#include "sandbox/proc/proc.h"

namespace daze::backup {
namespace {

// The variables a client program inherits; the server's environment holds
// secrets (the sealing key, provider keys) that are none of its business.
constexpr std::string_view kInherited[] = {"PATH", "LANG", "LC_ALL", "TZ"};

// The files where libpq looks up a service name: a "service" parameter means
// for the program what it means for this process.
constexpr const char* kServiceFiles[] = {"PGSERVICEFILE", "PGSYSCONFDIR"};

// The scheme of a URL: letters, then letters, digits, "+", "-" or "." up to
// a colon; "" when the text has none.
std::string_view SchemeOf(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':' && i > 0) return s.substr(0, i);
    return {};
  }
  return {};
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Whether the URL's authority carries a password part that is empty
// ("user:@host"), which libpq reads as no password at all.
bool emptyPasswordPart(std::string_view dsn) {
  size_t start = dsn.find("://");
  if (start == std::string_view::npos) return false;
  std::string_view authority = dsn.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return false;
  std::string_view info = authority.substr(0, at);
  size_t colon = info.find(':');
  return colon != std::string_view::npos && colon + 1 == info.size();
}

// A value of a key=value connection string: single-quoted, with backslashes
// and single quotes escaped.
std::string connValue(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += "'";
  return out;
}

}  // namespace

std::string lookPath(std::string_view program) {
  if (program.find('/') != std::string_view::npos) return std::string(program);
  std::string path = Env("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(program);
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

std::string dumpUnavailable(std::string_view dsn) {
  if (TrimSpace(dsn).empty()) return "database.direct_dsn is not configured";
  if (lookPath("pg_dump").empty()) return "pg_dump is not installed";
  return "";
}

std::string restoreUnavailable() {
  if (lookPath("pg_restore").empty()) return "pg_restore is not installed";
  return "";
}

Result<ConnArgs> connFlags(std::string_view dsn) {
  auto fail = [](std::string why) { return Errorf("parse database dsn: {}", why); };
  for (unsigned char c : dsn) {
    if (c < 0x20 || c == 0x7f) return fail("invalid control character in URL");
  }
  std::string_view scheme = SchemeOf(dsn);
  std::string lower = ToLowerASCII(scheme);
  if (lower != "postgres" && lower != "postgresql") {
    return Errorf("database dsn scheme {} is not postgres", Quote(lower));
  }
  // libpq reads the URL as the server's own connections read it: every
  // parameter, whether in the authority, the path or the query.
  char* errmsg = nullptr;
  PQconninfoOption* opts = PQconninfoParse(std::string(dsn).c_str(), &errmsg);
  if (!opts) {
    std::string why(TrimSpace(errmsg ? errmsg : "invalid connection string"));
    if (errmsg) PQfreemem(errmsg);
    return fail(why);
  }
  struct Free {
    PQconninfoOption* o;
    ~Free() { PQconninfoFree(o); }
  } free_opts{opts};

  ConnArgs out;
  std::string conninfo;  // the parameters no environment variable carries
  for (const PQconninfoOption* o = opts; o->keyword; ++o) {
    const std::string_view keyword = o->keyword;
    std::optional<std::string> value;
    if (o->val) {
      value = o->val;
    } else if (keyword == "password" && emptyPasswordPart(dsn)) {
      value = "";
    }
    if (!value) {
      // What the URL leaves open the server's own libpq takes from this
      // process's environment: so does the program.
      const char* inherited = o->envvar ? std::getenv(o->envvar) : nullptr;
      if (inherited) out.env.push_back(fmt::format("{}={}", o->envvar, inherited));
      continue;
    }
    if (o->envvar) {
      out.env.push_back(fmt::format("{}={}", o->envvar, *value));
      continue;
    }
    // A secret never goes on a command line.
    if (std::string_view(o->dispchar) == "*") {
      return fail(fmt::format("parameter {} cannot be passed to pg_dump", Quote(keyword)));
    }
    if (!conninfo.empty()) conninfo += ' ';
    conninfo += fmt::format("{}={}", keyword, connValue(*value));
  }
  for (const char* name : kServiceFiles) {
    if (const char* inherited = std::getenv(name)) out.env.push_back(fmt::format("{}={}", name, inherited));
  }
  if (!conninfo.empty()) out.flags.push_back("--dbname=" + conninfo);
  return out;
}

Error runPGDump(const Context& ctx, std::string_view dsn, std::string_view snapshot, const std::string& out_path) {
  DAZE_ASSIGN_OR_RETURN(ConnArgs conn, connFlags(dsn));
  std::vector<std::string> args = {"--format=custom", fmt::format("--snapshot={}", snapshot), "--file=" + out_path,
                                   "--exclude-table-data=goose_db_version", "--exclude-table-data=schema_definition",
                                   "--exclude-table-data=river_*"};
  args.insert(args.end(), conn.flags.begin(), conn.flags.end());
  return runPG(ctx, "pg_dump", args, conn.env);
}

Error streamPGRestore(const Context& ctx, const std::string& dump_path,
                      const std::function<Error(std::string_view)>& each) {
  std::string path = lookPath("pg_restore");
  if (path.empty()) return Error::New("pg_restore: executable file not found in $PATH");
  proc::Outcome out =
      proc::Stream(ctx, pgCommand(path, {"--data-only", "--no-owner", "--file=-", dump_path}, {}), each);
  Error e = pgError("pg_restore", out);
  // Without a database the program only reads the dump: when it gives up
  // on its own (an exit status, not a signal), the dump is what it could
  // not read.
  const proc::Exit* exit = out.err ? out.err.payload<proc::Exit>() : nullptr;
  if (exit && exit->status > 0 && !ctx.Err()) return unfit("{}", e.message());
  return e;
}

proc::Command pgCommand(const std::string& path, const std::vector<std::string>& args,
                        const std::vector<std::string>& env) {
  proc::Command cmd;
  cmd.path = path;
  cmd.args = args;
  // An addition replaces an inherited variable of the same name.
  auto named = [&](std::string_view name) {
    return std::any_of(env.begin(), env.end(), [&](const std::string& e) {
      return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
    });
  };
  for (std::string_view name : kInherited) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v && !named(name)) cmd.env.push_back(fmt::format("{}={}", name, v));
  }
  cmd.env.insert(cmd.env.end(), env.begin(), env.end());
  cmd.separate_errors = true;
  return cmd;
}

Error pgError(std::string_view program, const proc::Outcome& out) {
  if (!out.err) return {};
  // An error of the consumer is its own, not the program's.
  if (!out.err.payload<proc::Exit>() && !out.err.message().starts_with("start ")) return out.err;
  std::string_view text = TrimSpace(out.errors);
  if (!text.empty()) return Error::Wrapping(fmt::format("{}: {}: {}", program, out.err.message(), text), {out.err});
  return Wrap(out.err, program);
}

Error runPG(const Context& ctx, std::string_view program, const std::vector<std::string>& args,
            const std::vector<std::string>& env) {
  std::string path = lookPath(program);
  if (path.empty()) return Errorf("{}: executable file not found in $PATH", program);
  return pgError(program, proc::Run(ctx, pgCommand(path, args, env)));
}

}  // namespace daze::backup
