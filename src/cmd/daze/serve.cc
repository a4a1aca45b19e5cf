// The server's start-up step by step (database, restore, credentials, routes, jobs,
// metrics, listeners, watchdog, tunnel) and serving until a signal ends it.
#include "cmd/daze/serve.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "api/auth/auth.h"
#include "api/auth/broker.h"
#include "api/web/web.h"
#include "assembly/assembly.h"
#include "base/core/text.h"
#include "base/errors/errors.h"
#include "base/logging/logging.h"
#include "cmd/daze/daemon.h"
#include "cmd/daze/dav.h"
#include "cmd/daze/voice.h"
#include "config/orgsettings/orgsettings.h"
#include "data/tally/tally.h"
#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "data/dbx/migrate.h"
#include "data/dbx/tx.h"
#include "data/jobs/jobs.h"
#include "data/migrations/migrations.h"
#include "data/secretbox/secretbox.h"
#include "directory/searchindex/index.h"
#include "directory/searchindex/searchindex.h"
#include "domains/imports/importrun/importrun.h"
#include "domains/imports/imports.h"
#include "domains/imports/importtrial/importtrial.h"
#include "domains/leave/vacationstore/vacationstore.h"
#include "domains/login/login.h"
#include "domains/mailing/mailstore/mail_dispatch.h"
#include "domains/mailing/mailstore/outbox_figures.h"
#include "domains/organisation/organisation.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "domains/share/handler.h"
#include "domains/tenantbackup/backup/backup.h"
#include "domains/tenantbackup/control.h"
#include "domains/voice/voice.h"
#include "engines/address/dataset.h"
#include "frame/chain.h"
#include "frame/frame.h"
#include "net/httpserver/public.h"
#include "net/httpserver/server.h"
#include "net/metrics/metrics.h"
#include "net/router/root.h"
#include "net/router/router.h"
#include "net/sdnotify/sdnotify.h"
#include "net/tunnel/tunnel.h"
#include "print/builtins/builtin.h"
#include "print/printer/printer.h"
#include "print/typst/sandbox.h"
#include "print/typst/spare.h"
#include "sandbox/bwrap/bwrap.h"

namespace daze::cmd {

namespace {

using namespace std::chrono_literals;

// The mail collector's two outbox reads, each one statement on the pool.
class OutboxMetrics : public metrics::MailSource {
 public:
  explicit OutboxMetrics(dbx::Pool& pool) : pool_(pool) {}

  Result<std::vector<metrics::MailDeliveryRow>> MetricsMailDeliveries(const Context& ctx) override {
    return mailstore::OutboxDeliveryFigures(ctx, pool_);
  }
  Result<std::vector<metrics::MailDispatchRow>> MetricsMailDispatches(const Context& ctx) override {
    return mailstore::OutboxDispatchFigures(ctx, pool_);
  }

 private:
  dbx::Pool& pool_;
};

// The trial-copy runner of the import runs, when the deployment may reach
// its control plane; kept with the API server's adapters. Nothing (and a
// note in the log) otherwise.
std::shared_ptr<const importtrial::Runner> mountImportRunner(frame::Server& api) {
  controlplane::Client cp = tenantbackup::ControlClient(api.cfg());
  if (!cp.Enabled()) {
    logging::Info("import runs unavailable; this deployment boots no trial copy");
    return nullptr;
  }
  httpclient::Options o;
  o.timeout = importtrial::kHTTPLimit;
  o.max_body = importrun::kMaxBodyBytes;
  auto runner = std::make_shared<const importtrial::Runner>(
      std::make_shared<importtrial::ClientControl>(std::move(cp)),
      std::make_shared<importtrial::SessionStore>(*api.DB, api.Blobs), std::make_shared<const httpclient::Client>(o));
  api.Adapters.push_back(std::const_pointer_cast<importtrial::Runner>(runner));
  return runner;
}

// A private temporary directory for everything the process and its children
// leave behind; removed on every way out of Serve. Those of daemons that died
// are removed before it is made.
class TempDir {
 public:
  TempDir() {
    const char* env = std::getenv("TMPDIR");
    std::string base = env && *env ? env : "/tmp";
    RemoveStaleTempDirs(base);
    // So are the working folders of a killed `daze restore` (a running one
    // holds its folder's lock).
    backup::RemoveAbandonedRestoreDirs(base);
    std::string tmpl = base + "/daze-" + std::to_string(::getpid()) + "-XXXXXX";
    if (char* made = ::mkdtemp(tmpl.data())) {
      path_ = made;
      ::setenv("TMPDIR", path_.c_str(), 1);
    }
  }
  ~TempDir() { Remove(); }
  void Remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
  }

 private:
  std::string path_;
};

// The process context: cancelled by SIGINT or SIGTERM, or by `stop`. Later
// signals are absorbed, so a second one cannot cut the shutdown short.
struct ProcessContext {
  Context ctx = Context::Background();
  CancelFunc stop;

  ProcessContext() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every later thread inherits the mask
    auto [c, cancel] = WithCancel(Context::Background());
    ctx = c;
    stop = cancel;
    std::thread([set, cancel = cancel] {
      for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0) cancel();
      }
    }).detach();
  }
};

// A failed start once background tasks run: ends the process at once (no
// exit steps), leaving nothing in the temporary directory.
[[noreturn]] void ExitNow(TempDir& tmp, int status) {
  tmp.Remove();
  std::fflush(stderr);
  ::_exit(status);
}

// Broker mode: the login service for the API server from the broker
// settings as they stand now, and the bearer middleware in front of the
// API. Each failure is logged under its own message; nullopt then.
std::optional<auth::Middleware> MountBrokerAuth(const Context& ctx, dbx::Pool& pool, const processconfig::Config& cfg,
                                                const secretbox::Box& box, frame::Server& api) {
  auto fail = [](const char* msg, const Error& err) {
    logging::Error(msg, {logging::Err(err)});
    return std::nullopt;
  };
  auto settings = orgsettings::GetMap(ctx, dbx::Handle(pool));
  if (!settings) return fail("broker auth config failed", settings.error());
  auto broker = auth::ParseBrokerConfig(*settings);
  if (!broker) return fail("broker auth config failed", broker.error());
  if (!broker->Enabled) {
    return fail("broker auth config failed",
                errors::Detailf(auth::ErrInvalidConfig, "{} must be true for --auth=broker", "auth.broker.enabled"));
  }
  if (std::string_view mcp = TrimSpace(cfg.services.mcp_url); !mcp.empty()) {
    broker->AllowedRedirectOrigins.emplace_back(mcp);
  }
  auto secret = ResolveSigningSecret(ctx, pool, cfg.auth_broker.access_signing_key, box);
  if (!secret) return fail("broker signing key failed", secret.error());
  auto signer = auth::NewAccessSigner(*secret, {});
  if (!signer) return fail("broker signer setup failed", signer.error());
  auto verifier = auth::NewAccessVerifier(*secret);
  if (!verifier) return fail("broker verifier setup failed", verifier.error());
  auto service = auth::NewService(Context::Background(), pool, std::make_shared<const auth::AccessSigner>(*signer),
                                  nullptr, std::nullopt, *broker, api.AdmissionStaffing);
  if (!service) return fail("broker service setup failed", service.error());
  api.Broker = *service;
  std::string providers;
  for (const std::string& p : broker->Providers) providers += (providers.empty() ? "" : ",") + p;
  logging::Info("broker auth ready", {{"issuer", broker->Issuer}, {"providers", providers}});
  return auth::BearerMiddleware(std::make_shared<const auth::AccessVerifier>(*verifier),
                                std::make_shared<const auth::AccessResolver>(pool));
}

// Runs `step`, logging its failure at WARN under `msg`.
void Step(const char* msg, const std::function<Error()>& step) {
  if (Error e = step()) logging::Warn(msg, {logging::Err(e)});
}

// The end of the start-up at a step: the process's exit status; nothing
// when the start-up goes on.
using Exit = std::optional<int>;

// What the start-up steps build and share, in the order they build it; it
// goes in the reverse order when Serve returns.
struct Startup {
  Startup(processconfig::Config& c, TempDir& t, ProcessContext& p)
      : cfg(c), tmp(t), proc(p), ctx(p.ctx), max_conns(httpserver::RaiseOpenFileLimit()) {}

  Exit OpenDatabase();
  Exit SettleRestore();
  Exit OpenCredentialBox();
  Exit CheckSchemaAndContract();
  void MountAPI();
  Exit ChooseAuthentication();
  void MountRootRoutes();
  void LogAddressDataset() const;
  void MountPageRoutes();
  void StartRenderWarmUp();
  [[noreturn]] void ExitNow(int status);
  void StartJobs();
  void RegisterMetrics();
  void ListenPublic();
  void StartMetricsServer();
  void StartWatchdog();
  void StartTunnel();
  void StartPublic();
  void ServeUntilStopped();

  processconfig::Config& cfg;
  TempDir& tmp;
  ProcessContext& proc;
  const Context& ctx;
  // Every descriptor the system grants; the public listener keeps some free.
  const int max_conns;
  // The exit status once serving ends: 1 when a server needed to serve
  // could not start.
  int status = 0;
  const dbx::Schema& schema = migrations::Schema();
  std::unique_ptr<dbx::Pool> pool;
  secretbox::Box box;
  std::unique_ptr<dbx::SchemaVerifier> verifier;
  std::optional<blob::Store> blobs;
  std::unique_ptr<assembly::Server> api;
  bool dev_mode = false;
  std::optional<auth::Middleware> authenticate;
  httpserver::ListenPlan plan;
  RenderState render;
  router::Router root;
  http::Handler body_gate;
  std::optional<printer::Printer> card_printer;
  std::unique_ptr<share::Handler> share_pages;
  voiceagent::Server* voice = nullptr;
  std::optional<printer::Printer> warm_printer;
  CancelFunc end_warm;
  std::thread probe;
  std::unique_ptr<jobs::Runtime> runtime;
  controlplane::Client control;
  metrics::Metrics registry;
  std::unique_ptr<httpserver::Server> public_srv;
  Error public_err;
  router::Router metrics_router;
  std::unique_ptr<httpserver::Server> metrics_srv;
  std::thread watchdog;
  tunnel::Tunnel tun;
  std::unique_ptr<httpserver::Server> tunnel_srv;
  std::thread version_report;
};

// The application pool: opened without migrating while a restore is
// pending, else migrated to the schema.
Exit Startup::OpenDatabase() {
  dbx::PoolConfig pool_cfg = dbx::kAppPoolDefaults.FromEnv("NUV_DB");
  pool_cfg.warm_up = searchindex::kWarmUp;
  Result<std::unique_ptr<dbx::Pool>> opened =
      cfg.restore.Pending() ? dbx::Pool::OpenUnmigrated(ctx, cfg.database.dsn, pool_cfg)
                            : dbx::Open(ctx, cfg.database.dsn, schema, pool_cfg);
  if (!opened) {
    logging::Error("database open failed", {logging::Err(opened.error())});
    return 1;
  }
  pool = std::move(*opened);
  logging::Info("database ready");
  return std::nullopt;
}

// A pending restore whose database already holds the schema is over: the
// schema is migrated and the instance serves. Otherwise the configuration's
// broker keys are seeded into the settings.
Exit Startup::SettleRestore() {
  if (cfg.restore.Pending()) {
    auto present = dbx::Present(ctx, *pool, schema);
    if (!present) {
      logging::Error("schema check failed", {logging::Err(present.error())});
      return 1;
    }
    if (*present) {
      cfg.restore.digest.clear();
      if (Error e = dbx::Migrate(ctx, *pool, schema)) {
        logging::Error("migrate failed", {logging::Err(e)});
        return 1;
      }
    } else {
      logging::Info("restore mode: serving while waiting for the archive this copy was started for");
    }
  }
  if (!cfg.restore.Pending()) {
    if (Error e = SeedAuthSettingsFromConfig(ctx, *pool, cfg)) {
      logging::Error("seeding auth settings from config failed", {logging::Err(e)});
      return 1;
    }
  }
  return std::nullopt;
}

// Credential sealing key: tested here; it seals the broker's signing key.
Exit Startup::OpenCredentialBox() {
  auto opened_box = secretbox::Box::FromString(cfg.security.secret_key);
  if (opened_box) box = *opened_box;
  if (!opened_box && Is(opened_box.error(), secretbox::ErrNotConfigured)) {
    logging::Warn("credential encryption key missing; features that store third-party credentials will refuse to "
                  "save them",
                  {{"env", "NUV_SECRET_KEY"}});
  } else if (!opened_box) {
    logging::Error("credential encryption key invalid", {logging::Err(opened_box.error())});
    return 1;
  } else {
    logging::Info("credential encryption ready");
  }
  return std::nullopt;
}

// The schema verifier of readiness, and the contract the API serves,
// canonicalised once; without it no answer of the API could name its
// contract.
Exit Startup::CheckSchemaAndContract() {
  auto made = dbx::SchemaVerifier::New(*pool, schema);
  if (!made) {
    logging::Error("schema verifier unavailable", {logging::Err(made.error())});
    return 1;
  }
  verifier = std::move(*made);
  if (const frame::embeddedContract& contract = frame::contractValue(); contract.err) {
    logging::Error("api contract unavailable",
                   {logging::Err(Wrap(contract.err, "loading embedded OpenAPI spec"))});
    return 1;
  }
  if (const auto& validator = frame::requestValidator(); !validator) {
    logging::Error("api request validator unavailable",
                   {logging::Err(Wrap(validator.error(), "loading embedded OpenAPI spec"))});
    return 1;
  }
  return std::nullopt;
}

// The blob store, the API server and the import runner.
void Startup::MountAPI() {
  blobs.emplace(cfg.storage.blob_dir.empty() ? "blobs" : cfg.storage.blob_dir);
  // What a restore killed while it stored blobs had added (a running one
  // holds its journal's lock).
  if (Result<int64_t> r = backup::RemoveAbandonedRestoreBlobs(ctx, *pool, *blobs); !r.ok()) {
    logging::Warn("blobs of a killed restore not removed", {logging::Err(r.error())});
  } else if (*r > 0) {
    logging::Info("blobs of a killed restore removed", {{"blobs", *r}});
  }
  logging::Info("blob store ready", {{"root", blobs->Root()}});
  api = assembly::NewWithOptions(*pool, cfg.server.auth, *blobs, cfg, {.Transcribe = RealtimeTranscriber()});
  if (auto runner = mountImportRunner(*api)) {
    imports::UseRunner(*api, std::make_shared<imports::TrialRunner>(runner));
    // The first import run finds the interpreter set up and a context ready.
    importrun::StartPreparing(ctx);
  }
}

// The authentication mode and the listen plan it allows.
Exit Startup::ChooseAuthentication() {
  const std::string& auth = cfg.server.auth;
  // Development mode ("off" or empty) treats every caller as administrator,
  // so it only ever listens on loopback.
  dev_mode = auth.empty() || auth == "off";
  if (!dev_mode && auth != "broker") {
    logging::Error("unknown auth mode", {{"auth_mode", auth}, {"want", "off or broker"}});
    return 2;
  }
  // Broker mode: logins through the identity broker, bearer tokens on
  // every other request.
  if (dev_mode) {
    // Every request runs as the synthetic administrator, acting as the first
    // active employee when there is one.
    authenticate = auth::OffMiddlewareFor(auth::NewDevEmployeeLookup(*pool), auth::Principal{});
  } else {
    authenticate = MountBrokerAuth(ctx, *pool, cfg, box, *api);
    if (!authenticate) return 1;
  }
  // The tunnel would put that unauthenticated API on the operator's edge.
  if (dev_mode && cfg.tunnel.Enabled()) {
    logging::Error("tunnel failed",
                   {logging::Err(Error::New("tunnel: development mode without authentication serves no tunnel"))});
    return 2;
  }
  auto planned = httpserver::PlanListen(cfg.server.listen, dev_mode);
  if (!planned) {
    std::fprintf(stderr, "listen: %s (development mode without authentication listens on loopback only)\n",
                 planned.error().message().c_str());
    return 2;
  }
  plan = std::move(*planned);
  return std::nullopt;
}

// The root router's own routes: readiness, the restore gate, the login
// routes, the web client, the API chain and its contract.
void Startup::MountRootRoutes() {
  httpserver::RootRoutes routes;
  dbx::Pool* pool_ptr = pool.get();
  dbx::SchemaVerifier* verifier_ptr = verifier.get();
  frame::Server* api_ptr = api.get();
  routes.readiness.ping_db = [pool_ptr](const Context& c) { return pool_ptr->Ping(c); };
  routes.readiness.render_probe = [this]() -> std::optional<Error> {
    switch (render.Get()) {
      case RenderState::State::kPending: return std::nullopt;
      case RenderState::State::kFailed: return Error::New("render unavailable");
      case RenderState::State::kReady: return Error();
    }
    return std::nullopt;
  };
  routes.readiness.restoring = [api_ptr] { return api_ptr->Restoring(); };
  routes.readiness.verify_schema = [verifier_ptr](const Context& c) { return verifier_ptr->Verify(c); };
  // The restore gate reads the server's flag, which a successful restore
  // clears.
  routes.restoring = [api_ptr] { return api_ptr->Restoring(); };
  routes.authenticate = *authenticate;
  // The steps of a login come before any token.
  if (!dev_mode) {
    routes.public_api = {"POST /v1/auth/flows", "GET /v1/auth/callback", "POST /v1/auth/token",
                         "GET /v1/mail/oauth/callback"};
  }
  // How clients log in: in every mode, outside every middleware.
  routes.auth_config = login::AuthConfigHandler(*pool, cfg.server.auth);
  // Whether the AI connector is on, for its gateway before any login.
  routes.mcp_status = organisation::MCPStatusHandler(*pool);
  routes.rate_key = [](const http::Request& req) {
    const auth::Principal* p = auth::PrincipalFromContext(req.ctx);
    if (!p) return std::string();
    return p->Subject.empty() ? p->EmployeeID : p->Subject;
  };
  LogAddressDataset();
  routes.web = web::Handler();
  routes.api = frame::HandlerForServer(*api);
  // The contract route stands beside the chain, behind the mode's
  // authentication.
  root.MustHandle("GET /openapi.json", routes.authenticate(frame::OpenAPISpecHandler()));
  // A large body is read only once the header section passed the gates.
  routes.api_body_gate = frame::BodyGateForServer(*api);
  body_gate = httpserver::BodyGate(routes);
  httpserver::MountRoot(root, std::move(routes));
}

void Startup::LogAddressDataset() const {
  if (const address::Dataset* ds = api->addressDataset()) {
    // The sources as "name=version" pairs in name order.
    std::string sources;
    for (const auto& [name, version] : ds->Sources()) sources += (sources.empty() ? "" : " ") + name + "=" + version;
    const std::string path = ds->Path(), built_at = ds->BuiltAt();
    logging::Info("address dataset ready", {{"path", path}, {"built_at", built_at}, {"sources", sources}});
  } else {
    logging::Info("address suggestions unavailable; pass -address-db pointing at the baked dataset to enable them");
  }
}

// The routes after the authentication mode: the address book, the share
// pages, the editing socket and the voice socket.
void Startup::MountPageRoutes() {
  mountDAV(root, *pool, cfg);
  // The share pages and card: the card printed by a printer whose only
  // picture is the product mark. The editing socket ("/collab/" alone names
  // no room: refused like one without a token); a read-only instance takes
  // no edits.
  card_printer.emplace(nullptr, typst::Assets{{builtins::MarkSHA(), std::string(builtins::MarkSVG())}});
  share_pages =
      share::Handler::New(*pool, share::PrinterRenderer(*card_printer), cfg.server.public_host, api->Collab.get());
  if (cfg.server.read_only) {
    share_pages->RegisterReadOnly(root);
  } else {
    share_pages->Register(root);
    root.MustHandle("GET /collab/{room}", api->Collab->Handler());
    root.MustHandle("GET /collab/", api->Collab->Handler());
  }
  // The voice socket, when the API server holds a voice core.
  voice = daze::voice::CoreOf(*api);
  mountVoice(root, voice);
}

// Render warm-up: one print of the probe document through a printer without
// an asset store, the product mark its one static asset (expansion, the
// sandbox's choice, a worker and the engine); readiness waits for it. At
// shutdown the context ends a running worker.
void Startup::StartRenderWarmUp() {
  warm_printer.emplace(nullptr, typst::Assets{{builtins::MarkSHA(), std::string(builtins::MarkSVG())}});
  auto [warm_ctx, end] = WithCancel(ctx);
  end_warm = end;
  probe = std::thread([this, warm_ctx = warm_ctx] {
    RunRenderProbe(warm_ctx, [this](const Context& c) { return warm_printer->Warm(c); }, render);
    // The next renders find their workers started: a spare per worker turn.
    if (render.Get() == RenderState::State::kReady && !warm_ctx.Err()) typst::KeepSpares();
  });
}

// A failed start from the warm-up on first ends a running worker, whose
// work directory lies in the temporary directory.
void Startup::ExitNow(int status) {
  end_warm();
  probe.join();
  cmd::ExitNow(tmp, status);
}

// Background jobs: the mail dispatches go out through the API server's
// mail service (its sink on copies); the daily work-time and leave sweeps
// run over the API server's statement stores; the search's removed keys
// are pruned on the application pool. The control plane: the nightly
// backup push (with the tunnel) and the version report after the listeners.
void Startup::StartJobs() {
  control = tenantbackup::ControlClient(cfg);
  JobWorkers workers;
  workers.control_plane_configured = control.Enabled();
  workers.backup_push = std::make_shared<tenantbackup::BackupPushWorker>(control, tenantbackup::ArchiveOptions(*api));
  if (api->Mail) workers.mail_dispatch = std::make_shared<mailstore::MailDispatchWorker>(api->Mail);
  if (api->Worktime) workers.worktime_accrual = std::make_shared<worktimestore::AccrualWorker>(api->Worktime);
  if (api->Vacation) workers.vacation_rollover = std::make_shared<vacationstore::RolloverWorker>(api->Vacation);
  workers.search_prune = std::make_shared<searchindex::PruneWorker>(pool.get());
  workers.list_tally_fold = std::make_shared<tally::FoldWorker>(pool.get());
  auto rt = StartBackgroundJobs(ctx, cfg, workers);
  if (!rt) ExitNow(1);
  runtime = std::move(*rt);
}

void Startup::RegisterMetrics() {
  dbx::Pool* pool_ptr = pool.get();
  registry.AddDBPool([pool_ptr] {
    dbx::PoolStats s = pool_ptr->Stats();
    metrics::PoolStats m;
    m.open = s.open;
    m.in_use = s.in_use;
    m.idle = s.idle;
    m.wait_count = s.wait_count;
    m.wait_seconds = std::chrono::duration<double>(s.wait_duration).count();
    return m;
  });
  pool_ptr->ObserveTransactions([record = registry.TransactionRecorder()](const dbx::TxReport& r) {
    record(r.name, r.ok, std::chrono::duration<double>(r.duration).count());
  });
  registry.AddMail(std::make_shared<OutboxMetrics>(*pool_ptr));
  registry.AddSandbox(typst::SandboxStatus);
}

// The public server on the planned addresses, started once the tunnel is
// up; a failure to listen is reported then.
void Startup::ListenPublic() {
  // The API's bodies by operation.
  httpserver::Options public_opts = httpserver::PublicOptions(registry, frame::apiBodyLimit, &root, frame::apiRoute);
  public_opts.listen = plan.required;
  public_opts.optional_listen = plan.optional;
  public_opts.header_timeout = 10s;
  public_opts.idle_timeout = 120s;
  public_opts.max_conns = max_conns;
  // No one address holds every connection; without authentication the
  // callers on loopback are the developer's own.
  public_opts.max_conns_per_address = httpserver::PerAddressCap(max_conns);
  public_opts.max_long_answers = httpserver::LongAnswerCap(max_conns);
  public_opts.exempt_loopback = dev_mode;
  public_opts.body_gate = std::move(body_gate);
  auto srv = httpserver::Server::Listen(std::move(public_opts), httpserver::PublicHandler(registry, root));
  if (!srv) {
    public_err = srv.error();
    return;
  }
  public_srv = std::move(*srv);
  registry.AddConnectionsRejected([srv = public_srv.get()] { return srv->RejectedConnections(); });
}

// The metrics server; one that cannot listen stops the daemon, which then
// exits with status 1.
void Startup::StartMetricsServer() {
  metrics_router.MustHandle("GET /metrics", registry.Handler());
  // Without authentication the metrics, too, stay on loopback unless a host
  // is named.
  auto metrics_plan = httpserver::PlanListen(cfg.server.metrics_listen, false, dev_mode);
  if (!metrics_plan) {
    logging::Error("metrics server failed", {logging::Err(metrics_plan.error())});
    status = 1;
    proc.stop();
    return;
  }
  auto m = httpserver::Server::Listen({.listen = metrics_plan->required,
                                       .optional_listen = metrics_plan->optional,
                                       .header_timeout = 10s,
                                       .max_conns = 64,
                                       .workers = 8,
                                       .queue = 64},
                                      metrics_router.AsHandler());
  if (!m) {
    logging::Error("metrics server failed", {logging::Err(m.error())});
    status = 1;
    proc.stop();
    return;
  }
  metrics_srv = std::move(*m);
  metrics_srv->Start();
  logging::Info("metrics listening", {{"addr", cfg.server.metrics_listen}});
}

// The service manager's watchdog pings, until the process context ends.
void Startup::StartWatchdog() {
  watchdog = std::thread([this] { sdnotify::RunWatchdog(ctx); });
}

// The edge tunnel: the same public handler on the listener it hands over.
// A child of the tunnel that ends while serving shuts the daemon down.
void Startup::StartTunnel() {
  if (!cfg.tunnel.Enabled()) return;
  const tunnel::Config tcfg{cfg.tunnel.private_key, cfg.tunnel.edge_public_key, cfg.tunnel.edge_endpoint,
                            cfg.tunnel.address};
  tunnel::UpOptions topts;
  topts.on_exit = [&p = proc](const Error& e) {
    if (p.ctx.Err()) return;  // stopping anyway
    logging::Error("tunnel server failed", {logging::Err(e)});
    p.stop();
  };
  auto up = tunnel::Up(ctx, tcfg, std::move(topts));
  if (!up) {
    logging::Error("tunnel failed", {logging::Err(up.error())});
    ExitNow(1);
  }
  tun = std::move(*up);
  httpserver::Options tunnel_opts = httpserver::PublicOptions(registry, frame::apiBodyLimit, &root, frame::apiRoute);
  tunnel_opts.adopt = {tun.listener};
  tun.listener = -1;
  tunnel_opts.header_timeout = 10s;
  tunnel_opts.idle_timeout = 120s;
  tunnel_opts.max_conns = max_conns;
  auto srv = httpserver::Server::Listen(std::move(tunnel_opts), httpserver::PublicHandler(registry, root));
  if (!srv) {
    logging::Error("tunnel failed", {logging::Err(srv.error())});
    (void)tun.closer.Close();
    ExitNow(1);
  }
  tunnel_srv = std::move(*srv);
  tunnel_srv->Start();
  logging::Info("tunnel listening", {{"addr", tun.addr}, {"edge", cfg.tunnel.edge_endpoint}});
}

// The public server starts serving, the service manager hears that the
// daemon is ready, and the version goes to the control plane.
void Startup::StartPublic() {
  if (!public_srv) {
    logging::Error("listen failed", {logging::Err(public_err)});
    ExitNow(1);
  }
  public_srv->Start();
  if (auto sent = sdnotify::Notify("READY=1"); !sent) {
    logging::Warn("sd_notify READY failed", {logging::Err(sent.error())});
  }
  logging::Info("listening", {{"addr", cfg.server.listen}});
  version_report = std::thread(
      [ctx = ctx, control = control, channel = cfg.services.release_channel] {
        tenantbackup::ReportVersion(ctx, control, channel);
      });
}

// Serves until the process context ends, then shuts down in order under one
// budget of 5 s, the exit steps included. A step that outruns the budget (a
// database that stopped answering holds requests and connections) is
// abandoned: what it left open is logged and the process ends at once, with
// the exit steps that never wait (the pool refused further use, the launcher
// copy and the temporary directory removed).
void Startup::ServeUntilStopped() {
  ctx.Wait();
  constexpr auto kBudget = 5s;
  const auto deadline = std::chrono::steady_clock::now() + kBudget;
  auto [down, cancel_down] = WithTimeout(Context::Background(), kBudget);
  struct Progress {
    std::mutex mu;
    std::condition_variable cv;
    const char* step = "";
    bool done = false;
    std::atomic<bool> abandoned{false};
  };
  auto progress = std::make_shared<Progress>();
  // Ends the process once: by the steps when one returned past the budget,
  // else here when the budget ends first. The other caller never returns.
  auto abandon = [this, progress] {
    if (progress->abandoned.exchange(true)) {
      for (;;) ::pause();
    }
    std::string step;
    {
      std::lock_guard lock(progress->mu);
      step = progress->step;
    }
    logging::Warn("shutdown abandoned", {{"step", step},
                                         {"requests", public_srv->InFlight()},
                                         {"db_connections_in_use", static_cast<int64_t>(pool->Stats().in_use)}});
    pool->Close();
    bwrap::Cleanup();
    cmd::ExitNow(tmp, status);
  };
  auto at = [progress, abandon, down = down](const char* step) {
    if (down.Err()) abandon();
    std::lock_guard lock(progress->mu);
    progress->step = step;
  };
  std::thread steps([this, down = down, progress, at] {
    // The editing rooms first: their peers go and what they sent is stored.
    at("collaboration");
    Step("collaboration shutdown failed", [&] { return api->Collab->Shutdown(down); });
    at("voice");
    if (voice) Step("voice shutdown failed", [&] { return voice->Shutdown(down); });
    at("job runtime");
    if (runtime) Step("job runtime shutdown failed", [&] { return runtime->Stop(down); });
    at("http");
    Step("http shutdown failed", [&] { return public_srv->Shutdown(down); });
    at("tunnel");
    if (tunnel_srv) Step("tunnel shutdown failed", [&] { return tunnel_srv->Shutdown(down); });
    Step("tunnel close failed", [&] { return tun.closer.Close(); });
    at("metrics");
    if (metrics_srv) Step("metrics shutdown failed", [&] { return metrics_srv->Shutdown(down); });
    at("background tasks");
    version_report.join();
    probe.join();
    watchdog.join();
    at("spare workers");
    typst::StopSpares();
    importrun::StopPreparing();
    at("database pool");
    pool->Close();
    std::lock_guard lock(progress->mu);
    progress->done = true;
    progress->cv.notify_all();
  });
  std::unique_lock lock(progress->mu);
  const bool done = progress->cv.wait_until(lock, deadline, [&] { return progress->done; });
  lock.unlock();
  if (!done) abandon();
  steps.join();
  cancel_down();
}

// The bounds of every print, from the configuration.
typst::Limits PrintLimits(const processconfig::Print& print) {
  typst::Limits l;
  l.workers = static_cast<int>(std::clamp<int64_t>(print.workers, 0, 1024));
  l.wait = std::chrono::duration_cast<std::chrono::milliseconds>(print.queue_wait);
  l.worker_memory = std::clamp<int64_t>(print.worker_memory_mib, 0, int64_t{1} << 30) << 20;
  l.max_blocks = std::max<int64_t>(print.max_blocks, 0);
  l.max_text_bytes = std::max<int64_t>(print.max_text_bytes, 0);
  return l;
}

}  // namespace

int Serve(processconfig::Config cfg) {
  TempDir tmp;

  // Blocks of 256 KiB and more are mapped on their own and given back to
  // the system when freed. Left to itself, the allocator raises that
  // threshold to the largest block freed so far (up to 32 MiB) and keeps
  // such blocks in the heaps of the threads that freed them: a large
  // collaborative document merged and stored on a few threads would leave
  // its size several times over in the process long after its room closed.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);

  // The typesetting sandbox is chosen on the first render or metrics
  // collection; its launcher copy goes when Serve returns (the private
  // temporary directory's removal covers every other way out).
  typst::SetSandboxPolicy(cfg.security.sandbox);
  typst::SetLimits(PrintLimits(cfg.print));
  struct ReleaseLauncher {
    ~ReleaseLauncher() { bwrap::Cleanup(); }
  } release_launcher;

  ProcessContext proc;
  Startup s(cfg, tmp, proc);
  if (Exit e = s.OpenDatabase()) return *e;
  if (Exit e = s.SettleRestore()) return *e;
  if (Exit e = s.OpenCredentialBox()) return *e;
  if (Exit e = s.CheckSchemaAndContract()) return *e;
  // Root router and mounts: the blob store, the API server, the import
  // runner, then the authentication mode.
  s.MountAPI();
  if (Exit e = s.ChooseAuthentication()) return *e;
  s.MountRootRoutes();
  s.MountPageRoutes();
  s.StartRenderWarmUp();
  s.StartJobs();
  s.RegisterMetrics();
  s.ListenPublic();
  s.StartMetricsServer();
  s.StartWatchdog();
  s.StartTunnel();
  s.StartPublic();
  s.ServeUntilStopped();
  return s.status;
}

}  // namespace daze::cmd
