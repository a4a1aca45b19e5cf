// The runner: checks the program and the target, takes a slot of the import
// sandbox, runs the program once and sorts its outcome.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "base/core/text.h"
#include "base/logging/logging.h"
#include "domains/imports/importrun/importrun.h"
#include "domains/imports/importrun/runner.h"
#include "sandbox/jsbox/jsbox.h"

namespace daze::importrun {
namespace {

// The sandbox of every import program of the process.
const jsbox::Box& ImportBox() {
  static const jsbox::Box box = jsbox::Box::New(jsbox::ImportProgramOptions());
  return box;
}

// A run waits no longer than this for a slot.
constexpr auto kSlotWait = std::chrono::seconds(2);
// The client of a run whose caller brought none.
constexpr auto kRequestLimit = std::chrono::seconds(120);

const std::string& TooLarge() {
  static const std::string text = fmt::format("importrun: the script is larger than {} bytes", kMaxScriptBytes);
  return text;
}

class EmptySource final : public Source {
 public:
  std::vector<File> List() const override { return {}; }
  daze::Result<std::string> Open(const Context&, std::string_view) const override {
    return daze::Error::New("no files were uploaded");
  }
};

// The carried scripts, in the order they run before every program.
std::vector<jsbox::Carried> CarriedScripts() {
  return {{"xlsx.full.min.js", SheetJS()}, {"bootstrap.js", Bootstrap()}};
}

// They are the sandbox's start image: every run starts from a copy of the
// context they built once, instead of building the library's objects again.
[[maybe_unused]] const bool in_start_image = jsbox::SetStartImage(CarriedScripts());

// The carried scripts compiled once per process; the outcome, failure
// included, is kept, and concurrent first runs wait for the same one.
struct Libraries {
  std::vector<jsbox::Program> programs;
  daze::Error err;
};

const Libraries& Compiled() {
  static const Libraries libs = [] {
    Libraries l;
    for (const jsbox::Carried& script : CarriedScripts()) {
      auto p = jsbox::Compile(script.name, script.source);
      if (!p.ok()) {
        l.programs.clear();
        l.err = p.error();
        break;
      }
      l.programs.push_back(std::move(*p));
    }
    return l;
  }();
  return libs;
}

// The preparation's task, while one was started.
struct Preparer {
  std::mutex mu;
  std::thread task;
  bool started = false;
  std::atomic<bool> compiled{false};
};

Preparer& ThePreparer() {
  static auto* p = new Preparer();  // lives for the process
  return *p;
}

void Prepare(const Context& ctx) {
  pthread_setname_np(pthread_self(), "import-prepare");
  try {
    if (ctx.Err()) return;
    const Libraries& libs = Compiled();
    if (libs.err) {
      logging::Error("import runs: the carried scripts do not compile", {logging::Err(libs.err)});
      return;
    }
    ThePreparer().compiled = true;
    if (ctx.Err()) return;
    ImportBox().Keep(ctx, libs.programs);
  } catch (const std::exception& e) {
    logging::Error("import runs: preparing failed", {{"error", std::string_view(e.what())}});
  } catch (...) {
    logging::Error("import runs: preparing failed");
  }
}

daze::Result<httpclient::URL> ParseBase(std::string_view text) {
  if (TrimSpace(text).empty()) return daze::Error::New("importrun: the target has no base URL");
  auto u = httpclient::ParseURL(text);
  if (!u.ok()) return Wrap(u.error(), "importrun: the target base URL is not a URL");
  std::string scheme = ToLowerASCII(u->scheme);
  if (scheme != "http" && scheme != "https") {
    return daze::Errorf("importrun: the target base URL must be http or https, not {}", Quote(u->scheme));
  }
  if (u->host.empty()) return daze::Error::New("importrun: the target base URL has no host");
  u->query.reset();
  u->fragment.reset();
  return u;
}

const ScriptError* ScriptErrorOf(const daze::Error& err) { return err.payload<ScriptError>(); }

}  // namespace

Runner::Runner(std::shared_ptr<const Source> src, httpclient::URL b, std::string tok, httpclient::Client client,
               int max_req, int64_t max_log)
    : source(std::move(src)),
      base(std::move(b)),
      token(std::move(tok)),
      http(std::move(client)),
      max_requests(max_req),
      log(max_log, [this](std::string line) { return Redact(std::move(line)); }) {}

std::string Runner::Redact(std::string text) const {
  if (token.empty()) return text;
  static constexpr std::string_view kRedacted = "[redacted]";
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + kRedacted.size())) {
    text.replace(at, token.size(), kRedacted);
  }
  return text;
}

jsbox::Val Runner::Fail(jsbox::Interp& in, std::string message,
                        std::vector<std::pair<std::string, jsbox::Val>> extra) const {
  return jsbox::Throw(in, Redact(std::move(message)), extra);
}

void Runner::Install(jsbox::Interp& in) {
  jsbox::Val files = in.Object();
  files.Set("list", in.Function("list", [this](jsbox::Interp& i, const jsbox::Val&, std::span<const jsbox::Val>) {
    return FilesList(i);
  }));
  files.Set("text", in.Function("text", [this](jsbox::Interp& i, const jsbox::Val&, std::span<const jsbox::Val> a) {
    return FilesText(i, a);
  }));
  files.Set("bytes", in.Function("bytes", [this](jsbox::Interp& i, const jsbox::Val&, std::span<const jsbox::Val> a) {
    return FilesBytes(i, a);
  }));
  in.SetGlobal("files", files);

  jsbox::Val api = in.Object();
  struct Method {
    const char* name;
    const char* method;
    bool body;
  };
  for (const Method& m : {Method{"get", "GET", false}, Method{"post", "POST", true}, Method{"put", "PUT", true},
                          Method{"patch", "PATCH", true}, Method{"del", "DELETE", false}}) {
    api.Set(m.name, in.Function(m.name, [this, m](jsbox::Interp& i, const jsbox::Val&, std::span<const jsbox::Val> a) {
      return Request(i, m.method, m.body, a);
    }));
  }
  in.SetGlobal("api", api);
  in.SetGlobal("log", in.Function("log", log.Function()));
}

void StartPreparing(const Context& ctx) {
  Preparer& p = ThePreparer();
  std::lock_guard<std::mutex> lock(p.mu);
  if (p.started) return;
  p.started = true;
  p.task = std::thread([ctx] { Prepare(ctx); });
}

void StopPreparing() {
  Preparer& p = ThePreparer();
  std::lock_guard<std::mutex> lock(p.mu);
  if (p.task.joinable()) p.task.join();
  if (p.started) ImportBox().StopKeeping();
  p.started = false;
}

Preparation Prepared() {
  Preparer& p = ThePreparer();
  Preparation out;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    out.started = p.started;
  }
  out.compiled = p.compiled;
  out.contexts = ImportBox().Figures();
  return out;
}

void FailPreparations(bool fail) { ImportBox().FailPreparations(fail); }

const daze::Error ErrBusy = daze::Error::New("importrun: too many imports are already running");

std::pair<Result, daze::Error> Run(const Context& ctx, Input input) {
  Result res;
  if (TrimSpace(input.script).empty()) return {std::move(res), daze::Error::New("importrun: the script is empty")};
  if (input.script.size() > kMaxScriptBytes) return {std::move(res), daze::Error::New(TooLarge())};
  auto base = ParseBase(input.base_url);
  if (!base.ok()) return {std::move(res), base.error()};

  const jsbox::Box& box = ImportBox();
  auto release = box.Acquire(ctx, kSlotWait);
  if (!release.ok()) {
    const jsbox::Error* e = jsbox::AsError(release.error());
    if (e && e->kind == jsbox::kBusy) {
      return {std::move(res), ErrBusy};
    }
    return {std::move(res), release.error()};
  }
  struct Releaser {
    jsbox::Release& r;
    ~Releaser() { r(); }
  } releaser{*release};

  const Libraries& libs = Compiled();
  if (libs.err) return {std::move(res), Wrap(libs.err, "importrun")};

  auto program = jsbox::Compile("import.js", input.script);
  if (!program.ok()) {
    const jsbox::Error* e = jsbox::AsError(program.error());
    if (e && e->kind == jsbox::kSyntax) {
      res.failed = ScriptError{std::string(kSyntax), e->message};
      return {std::move(res), daze::Error()};
    }
    return {std::move(res), Wrap(program.error(), "importrun")};
  }

  std::shared_ptr<const Source> source = input.files ? input.files : std::make_shared<EmptySource>();
  httpclient::Options http_opts;
  if (input.http) {
    http_opts = input.http->options();
  } else {
    http_opts.timeout = kRequestLimit;
  }
  http_opts.max_body = kMaxBodyBytes;
  Runner run(std::move(source), std::move(*base), std::move(input.token), httpclient::Client(http_opts),
             input.max_requests > 0 ? input.max_requests : kDefaultMaxRequests,
             input.max_log_bytes > 0 ? input.max_log_bytes : kDefaultMaxLogBytes);

  // The run's own cancellation: the request limit stops the run with its
  // failure as the cause.
  auto [run_ctx, stop] = WithCancelCause(ctx);
  run.stop = stop;
  auto ran = box.Run(run_ctx, *program, libs.programs, input.timeout, [&run](const Context& c, jsbox::Interp& in) {
    run.ctx = c;
    run.Install(in);
  });
  // A stop that the program outran still decides the outcome.
  daze::Error stopped = run_ctx.Cause();
  stop(daze::Error());

  res.log = run.log.Lines();
  res.calls = std::move(run.calls);
  if (ran.ok() && !ScriptErrorOf(stopped)) return {std::move(res), daze::Error()};
  const daze::Error& err = ran.ok() ? stopped : ran.error();
  if (const ScriptError* se = ScriptErrorOf(err)) {
    res.failed = *se;
    return {std::move(res), daze::Error()};
  }
  const jsbox::Error* e = err.payload<jsbox::Error>();
  if (!e) return {std::move(res), err};
  if (ctx.Err()) return {std::move(res), ctx.Cause()};
  if (e->kind == jsbox::kMemory) {
    res.failed = ScriptError{std::string(kMemory), "the script asked for more memory than an import may use"};
  } else if (e->kind == jsbox::kTimeout) {
    res.failed = ScriptError{std::string(kTimeout), e->message};
  } else {
    std::string text = e->line > 0 ? fmt::format("{} (line {})", e->message, e->line) : e->message;
    res.failed = ScriptError{std::string(kThrow), run.Redact(std::move(text))};
  }
  return {std::move(res), daze::Error()};
}

}  // namespace daze::importrun
