// Every section's keys with their flags, defaults, secrets and usage, the modes read
// from them, the tunnel's all-or-nothing check, the env allow list and the broker seed.
#include "config/processconfig/processconfig.h"

#include "base/core/text.h"
#include "base/json/json.h"

namespace daze::processconfig {

using conf::Leaf;
using conf::Section;

namespace {

// Text made only of whitespace counts as unset. Restore::Pending, Tunnel::Enabled and
// Tunnel::Validate share this test, so a key holding just spaces neither starts a restore nor
// turns the tunnel on.
bool Blank(const std::string& s) { return TrimSpace(s).empty(); }

// Both refusals in CheckProviderList start from this text. The one for malformed JSON appends the
// parser's message, the one for a wrong shape uses it unchanged.
constexpr std::string_view kProvidersWanted = R"(want a JSON array of provider names, such as ["google","microsoft"])";

}  // namespace

// Serves as the check of auth_broker.providers, so a bad list is refused as a configuration value
// and does not first surface where the seed is used. Only the shape is tested, not whether a
// provider name is known: ["google","microsoft"] passes, and so does an array with an unfamiliar
// name. The array ["google",5] and an object are refused for their shape, while [google] is
// refused as not being JSON.
Error CheckProviderList(std::string_view value) {
  // A list of names is an array with plain strings inside, so a small nesting limit is enough, and
  // deeply nested input is turned away by the parser.
  Result<json::Value> list = json::Parse(value, {.max_depth = 2});
  if (!list.ok()) return Errorf("{} (not JSON: {})", kProvidersWanted, list.error().message());
  bool names = list->is_array();
  // The guard is needed because as_array is dereferenced below, which is only meaningful once the
  // value is known to be an array.
  if (names) {
    // One element that is not a string turns the flag false for good. An empty array never enters
    // the body, so [] is accepted as a list of no names.
    for (const json::Value& v : *list->as_array()) names = names && v.is_string();
  }
  if (!names) return Error::New(std::string(kProvidersWanted));
  // A default-constructed Error stands for success here, as it does in the tunnel's validation.
  return {};
}

// The single table that ties each member of the configuration structs to its key. A section pairs
// a member of Config with its name, and each leaf pairs a member of that section's struct with an
// ini key. Every leaf carries either a flag or a secret name, never both: values such as
// passwords, tokens and private keys have no command-line flag, and they are also listed without a
// default or usage text. Keep that split when adding a key, since command-line arguments are
// commonly visible to other processes on the host.
std::vector<conf::Field> Config::ConfFields() {
  // The options are designated initialisers: any of them may be left out, but C++ requires those
  // present to follow the order in which the option struct declares them. A new leaf therefore has
  // to keep the sequence used here, with .ini first, then .flag, .def, .usage and .check. Defaults
  // are written as text even for numbers, durations and booleans, for example "0", "10s" and
  // "false". Several usage texts describe what an empty value means, so giving such a key a
  // default would change that behaviour.
  return {
      Section(&Config::server, "server", "server",
              {
                  Leaf(&Server::listen, "listen",
                       {.ini = "listen", .flag = "listen", .def = ":8080", .usage = "listen address"}),
                  Leaf(&Server::metrics_listen, "metrics_listen",
                       {.ini = "metrics_listen",
                        .flag = "metrics-listen",
                        .def = ":9095",
                        .usage = "private Prometheus metrics listen address"}),
                  Leaf(&Server::public_host, "public_host",
                       {.ini = "public_host",
                        .flag = "public-host",
                        .usage = "this tenant's externally reachable host (e.g. bau-huber.example.at)"}),
                  Leaf(&Server::auth, "auth",
                       {.ini = "auth", .flag = "auth", .def = "off", .usage = "auth mode: broker or off (dev only)"}),
                  Leaf(&Server::log_level, "log_level",
                       {.ini = "log_level",
                        .flag = "log-level",
                        .def = "info",
                        .usage = "log level: debug, info, warn, or error"}),
                  Leaf(&Server::read_only, "read_only",
                       {.ini = "read_only",
                        .flag = "read-only",
                        .def = "false",
                        .usage = "serve a snapshot: refuse every write, run no background job, send nothing outbound"}),
                  Leaf(&Server::read_only_reason, "read_only_reason",
                       {.ini = "read_only_reason",
                        .flag = "read-only-reason",
                        .usage = "why writes are refused: import freezes the tenant while its own import is taken "
                                 "over; empty means a snapshot"}),
                  Leaf(&Server::copy, "copy",
                       {.ini = "copy",
                        .flag = "copy",
                        .def = "false",
                        .usage = "serve a throwaway copy of a tenant: accept writes, send nothing outbound"}),
              }),
      Section(&Config::database, "database", "database",
              {
                  Leaf(&Database::dsn, "dsn", {.ini = "dsn", .secret = "NUV_DB"}),
                  Leaf(&Database::direct_dsn, "direct_dsn", {.ini = "direct_dsn", .secret = "NUV_DB_DIRECT"}),
              }),
      Section(&Config::storage, "storage", "storage",
              {
                  Leaf(&Storage::blob_dir, "blob_dir",
                       {.ini = "blob_dir",
                        .flag = "blob-dir",
                        .usage = "content-addressed blob store root; empty defaults to ./blobs"}),
                  Leaf(&Storage::address_db, "address_db",
                       {.ini = "address_db",
                        .flag = "address-db",
                        .usage = "path to the prebaked address dataset (file or directory); empty disables address "
                                 "suggestions"}),
                  Leaf(&Storage::release_dir, "release_dir",
                       {.ini = "release_dir",
                        .flag = "release-dir",
                        .usage = "where daze update unpacks releases; empty means a releases directory beside the "
                                 "binary"}),
              }),
      Section(&Config::services, "services", "services",
              {
                  Leaf(&Services::mcp_url, "mcp_url",
                       {.ini = "mcp_url",
                        .flag = "mcp-url",
                        .usage = "the deployment's AI-connector (MCP gateway) URL; empty runs no connector"}),
                  Leaf(&Services::feedback_url, "feedback_url",
                       {.ini = "feedback_url",
                        .flag = "feedback-url",
                        .usage = "the control plane's feedback intake URL; empty files no feedback"}),
                  Leaf(&Services::feedback_token, "feedback_token",
                       {.ini = "feedback_token", .secret = "NUV_FEEDBACK_TOKEN"}),
                  Leaf(&Services::control_url, "control_url",
                       {.ini = "control_url",
                        .flag = "control-url",
                        .usage = "the control plane's public base URL; empty means this deployment has no control "
                                 "plane"}),
                  Leaf(&Services::control_token, "control_token",
                       {.ini = "control_token", .secret = "NUV_CONTROL_TOKEN"}),
                  Leaf(&Services::holiday_base_url, "holiday_base_url",
                       {.ini = "holiday_base_url",
                        .flag = "holiday-base-url",
                        .usage = "public-holiday provider base URL override"}),
                  Leaf(&Services::packages_base_url, "packages_base_url",
                       {.ini = "packages_base_url",
                        .flag = "packages-base-url",
                        .usage = "the Forgejo instance whose generic package registry publishes daze releases"}),
                  Leaf(&Services::packages_owner, "packages_owner",
                       {.ini = "packages_owner",
                        .flag = "packages-owner",
                        .usage = "the registry owner that publishes daze releases"}),
                  Leaf(&Services::release_channel, "release_channel",
                       {.ini = "release_channel",
                        .flag = "release-channel",
                        .usage = "the release channel daze update follows (dev or preview-<slug>)"}),
                  Leaf(&Services::release_signing_key, "release_signing_key",
                       {.ini = "release_signing_key",
                        .flag = "release-signing-key",
                        .usage = "the Ed25519 public key (base64 of 32 bytes) that signs daze releases; daze update "
                                 "installs nothing without it"}),
              }),
      Section(&Config::security, "security", "security",
              {
                  Leaf(&Security::secret_key, "secret_key", {.ini = "secret_key", .secret = "NUV_SECRET_KEY"}),
                  Leaf(&Security::sandbox, "sandbox",
                       {.ini = "sandbox",
                        .flag = "sandbox",
                        .usage = "Typst render sandbox policy: require, off, or empty to confine when available and "
                                 "warn otherwise; NUV_SANDBOX overrides it"}),
              }),
      Section(&Config::print, "print", "print",
              {
                  Leaf(&Print::workers, "workers",
                       {.ini = "workers",
                        .flag = "print-workers",
                        .def = "0",
                        .usage = "prints typeset at once; 0 means one per processor, at most 4"}),
                  Leaf(&Print::queue_wait, "queue_wait",
                       {.ini = "queue_wait",
                        .flag = "print-queue-wait",
                        .def = "10s",
                        .usage = "how long a print waits for its turn before it is refused as busy (503 with "
                                 "Retry-After)"}),
                  Leaf(&Print::worker_memory_mib, "worker_memory_mib",
                       {.ini = "worker_memory_mib",
                        .flag = "print-worker-memory-mib",
                        .def = "1536",
                        .usage = "memory (MiB of data) one typesetting worker may use; a document that needs more "
                                 "is refused (413); 0 means no bound of its own"}),
                  Leaf(&Print::max_blocks, "max_blocks",
                       {.ini = "max_blocks",
                        .flag = "print-max-blocks",
                        .def = "25000",
                        .usage = "most blocks (paragraphs, table rows, pictures) a printed document may lay out; "
                                 "a larger one is refused (413) before it is typeset; 0 means no bound"}),
                  Leaf(&Print::max_text_bytes, "max_text_bytes",
                       {.ini = "max_text_bytes",
                        .flag = "print-max-text-bytes",
                        .def = "1048576",
                        .usage = "most bytes of text a printed document may hold; a larger one is refused (413) "
                                 "before it is typeset; 0 means no bound"}),
              }),
      Section(&Config::ai, "ai", "ai",
              {
                  Leaf(&AI::model, "model",
                       {.ini = "model", .flag = "ai-model", .usage = "model for the number-range assistant"}),
                  Leaf(&AI::agent_model, "agent_model",
                       {.ini = "agent_model",
                        .flag = "ai-agent-model",
                        .usage = "model for the voice (Flinkwort!) agent; transcription stays on OpenAI; no "
                                 "fallback to -ai-model"}),
                  Leaf(&AI::import_model, "import_model",
                       {.ini = "import_model",
                        .flag = "ai-import-model",
                        .usage = "reasoning model the importer plans and writes scripts with; falls back to "
                                 "-ai-model"}),
                  Leaf(&AI::import_effort, "import_effort",
                       {.ini = "import_effort",
                        .flag = "ai-import-effort",
                        .usage = "reasoning effort of the import model: low, medium or high"}),
                  Leaf(&AI::template_model, "template_model",
                       {.ini = "template_model",
                        .flag = "ai-template-model",
                        .def = "claude-haiku-5-5",
                        .usage = "model for the template assistant"}),
                  Leaf(&AI::template_effort, "template_effort",
                       {.ini = "template_effort",
                        .flag = "ai-template-effort",
                        .def = "medium",
                        .usage = "reasoning effort of the template assistant: low, medium or high"}),
                  Leaf(&AI::openai_api_key, "openai_api_key", {.ini = "openai_api_key", .secret = "OPENAI_API_KEY"}),
                  Leaf(&AI::openai_base_url, "openai_base_url",
                       {.ini = "openai_base_url", .flag = "ai-openai-base-url", .usage = "OpenAI API base URL override"}),
                  Leaf(&AI::anthropic_api_key, "anthropic_api_key",
                       {.ini = "anthropic_api_key", .secret = "ANTHROPIC_API_KEY"}),
                  Leaf(&AI::anthropic_base_url, "anthropic_base_url",
                       {.ini = "anthropic_base_url",
                        .flag = "ai-anthropic-base-url",
                        .usage = "Anthropic API base URL override"}),
              }),
      Section(&Config::voice, "voice", "voice",
              {
                  Leaf(&Voice::language, "language",
                       {.ini = "language",
                        .flag = "voice-language",
                        .usage = "voice pipeline transcription language hint"}),
                  Leaf(&Voice::audio_dir, "audio_dir",
                       {.ini = "audio_dir",
                        .flag = "voice-audio-dir",
                        .usage = "directory a live sitting buffers audio in before it is committed to the blob "
                                 "store"}),
              }),
      Section(&Config::mail, "mail", "mail",
              {
                  Leaf(&Mail::mode, "mode",
                       {.ini = "mode",
                        .flag = "mail-mode",
                        .usage = "outgoing mail mode: \"send\" delivers for real, anything else (including empty) "
                                 "sinks mail"}),
              }),
      Section(&Config::mail_oauth, "mail_oauth", "mail_oauth",
              {
                  Leaf(&MailOAuth::redirect_url, "redirect_url",
                       {.ini = "redirect_url",
                        .flag = "mail-oauth-redirect-url",
                        .usage = "registered redirect URI that forwards code and state to the tenant callback"}),
                  Leaf(&MailOAuth::google_client_id, "google_client_id",
                       {.ini = "google_client_id",
                        .flag = "mail-google-client-id",
                        .usage = "OAuth client id for Gmail send"}),
                  Leaf(&MailOAuth::google_client_secret, "google_client_secret",
                       {.ini = "google_client_secret", .secret = "NUV_MAIL_GOOGLE_CLIENT_SECRET"}),
                  Leaf(&MailOAuth::microsoft_client_id, "microsoft_client_id",
                       {.ini = "microsoft_client_id",
                        .flag = "mail-microsoft-client-id",
                        .usage = "OAuth client id for Microsoft Graph send"}),
                  Leaf(&MailOAuth::microsoft_client_secret, "microsoft_client_secret",
                       {.ini = "microsoft_client_secret", .secret = "NUV_MAIL_MICROSOFT_CLIENT_SECRET"}),
              }),
      Section(&Config::org, "org", "org",
              {
                  Leaf(&Org::config_cache, "config_cache",
                       {.ini = "config_cache",
                        .flag = "orgconfig-cache",
                        .def = "true",
                        .usage = "cache the global org config row in-process"}),
              }),
      Section(&Config::profile_sign, "profile_sign", "profile_sign",
              {
                  Leaf(&ProfileSign::cert, "cert",
                       {.ini = "cert",
                        .flag = "profile-sign-cert",
                        .usage = "CardDAV profile-signing leaf certificate PEM path"}),
                  Leaf(&ProfileSign::key, "key",
                       {.ini = "key", .flag = "profile-sign-key", .usage = "CardDAV profile-signing private key PEM path"}),
                  Leaf(&ProfileSign::chain, "chain",
                       {.ini = "chain",
                        .flag = "profile-sign-chain",
                        .usage = "CardDAV profile-signing extra intermediate chain PEM path"}),
              }),
      Section(&Config::auth_broker, "auth_broker", "auth_broker",
              {
                  Leaf(&AuthBroker::access_signing_key, "access_signing_key",
                       {.ini = "access_signing_key", .secret = "NUV_ACCESS_SIGNING_KEY"}),
                  Leaf(&AuthBroker::enabled, "enabled",
                       {.ini = "enabled", .flag = "auth-broker-enabled", .usage = "seed auth.broker.enabled"}),
                  Leaf(&AuthBroker::issuer, "issuer",
                       {.ini = "issuer", .flag = "auth-broker-issuer", .usage = "seed auth.broker.issuer"}),
                  Leaf(&AuthBroker::jwks_uri, "jwks_uri",
                       {.ini = "jwks_uri", .flag = "auth-broker-jwks-uri", .usage = "seed auth.broker.jwksUri"}),
                  Leaf(&AuthBroker::audience, "audience",
                       {.ini = "audience", .flag = "auth-broker-audience", .usage = "seed auth.broker.audience"}),
                  Leaf(&AuthBroker::authorize_url, "authorize_url",
                       {.ini = "authorize_url",
                        .flag = "auth-broker-authorize-url",
                        .usage = "seed auth.broker.authorizeUrl"}),
                  Leaf(&AuthBroker::token_url, "token_url",
                       {.ini = "token_url", .flag = "auth-broker-token-url", .usage = "seed auth.broker.tokenUrl"}),
                  Leaf(&AuthBroker::callback_url, "callback_url",
                       {.ini = "callback_url",
                        .flag = "auth-broker-callback-url",
                        .usage = "seed auth.broker.callbackUrl"}),
                  Leaf(&AuthBroker::providers, "providers",
                       {.ini = "providers",
                        .flag = "auth-broker-providers",
                        .usage = "seed auth.broker.providers (JSON array)",
                        .check = CheckProviderList}),
                  Leaf(&AuthBroker::signup_admin_email, "signup_admin_email",
                       {.ini = "signup_admin_email",
                        .flag = "auth-broker-signup-admin-email",
                        .usage = "seed auth.broker.signupAdminEmail"}),
              }),
      Section(&Config::restore, "restore", "restore",
              {
                  Leaf(&Restore::digest, "digest",
                       {.ini = "digest",
                        .flag = "restore-digest",
                        .usage = "sha256 of the archive this workload boots empty and waits for"}),
              }),
      Section(&Config::tunnel, "tunnel", "tunnel",
              {
                  Leaf(&Tunnel::private_key, "private_key", {.ini = "private_key", .secret = "NUV_TUNNEL_KEY"}),
                  Leaf(&Tunnel::edge_public_key, "edge_public_key",
                       {.ini = "edge_public_key",
                        .flag = "tunnel-edge-public-key",
                        .usage = "the edge's WireGuard public key"}),
                  Leaf(&Tunnel::edge_endpoint, "edge_endpoint",
                       {.ini = "edge_endpoint",
                        .flag = "tunnel-edge-endpoint",
                        .usage = "the edge's WireGuard host:port"}),
                  Leaf(&Tunnel::address, "address",
                       {.ini = "address",
                        .flag = "tunnel-address",
                        .usage = "this tenant's tunnel address with the subnet (e.g. 10.77.0.2/32)"}),
              }),
  };
}

// All three conditions must hold. The reason alone freezes nothing while read_only is false, and
// copy overrules it because a copy accepts writes. Surrounding whitespace in the reason is
// ignored, but the comparison is otherwise exact: " import " matches, "Import" does not, and a
// read-only server with an unmatched reason is treated as a snapshot.
bool Server::FrozenForImport() const { return read_only && !copy && TrimSpace(read_only_reason) == "import"; }

// A copy is always silent, whatever the other two keys say. A read-only server is silent as a
// snapshot but not while frozen for its import. For example, read_only with an empty reason gives
// true, read_only with "import" gives false, the same pair with copy added gives true again, and a
// server with neither switch gives false.
bool Server::NoOutbound() const { return copy || (read_only && !FrozenForImport()); }

// A digest that is present is all this needs; its length and characters are not examined here, so
// a malformed digest also counts as pending.
bool Restore::Pending() const { return !Blank(digest); }

// One key with text is enough, the opposite of requiring all four. That is deliberate groundwork
// for Validate: a half-filled section counts as enabled and can then be reported, where a test for
// all four would quietly treat it as no tunnel. A true result therefore means that a tunnel is
// wanted, and only a successful Validate shows that every key is present.
bool Tunnel::Enabled() const {
  return !Blank(private_key) || !Blank(edge_public_key) || !Blank(edge_endpoint) || !Blank(address);
}

// Checks for presence only. Whether a key decodes, the endpoint has a port or the address carries
// a subnet is not examined, so code that uses these values still has to handle malformed text.
Error Tunnel::Validate() const {
  // With all four keys blank the section is simply unused, which is valid. Without this early
  // return, every deployment that runs no tunnel would be refused with all four names listed.
  if (!Enabled()) return {};
  // The pointers refer to this object's own members, so the strings, the private key among them,
  // are not copied; they are used only during this call. The names repeat the section and leaf
  // names from ConfFields and must be changed along with them, or the message would point to a key
  // that does not exist. A key added to the section belongs both here and in Enabled.
  const std::pair<const char*, const std::string*> keys[] = {
      {"tunnel.private_key", &private_key},
      {"tunnel.edge_public_key", &edge_public_key},
      {"tunnel.edge_endpoint", &edge_endpoint},
      {"tunnel.address", &address},
  };
  std::string missing;
  // All keys are visited before anything is returned, so one message lists every gap and the
  // operator need not fix them one start at a time. The names appear in table order.
  for (const auto& [name, value] : keys) {
    if (!Blank(*value)) continue;
    // The separator goes in front of every name but the first, which leaves no trailing comma.
    // With only the endpoint and the address set, the text grows from "tunnel.private_key" to
    // "tunnel.private_key, tunnel.edge_public_key".
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  if (missing.empty()) return {};
  // The message holds key names and never their values, so the private key cannot reach a log
  // through it.
  return Errorf("{} not set; the tunnel section is all or nothing", missing);
}

// The tunnel's rule is the only one checked across keys at this level. A rule for a single value
// can sit on its leaf instead, as the provider list's does; a rule that joins several keys or
// sections belongs here.
Error Config::Validate() const { return tunnel.Validate(); }

// A failure comes back as an error and nothing is thrown or printed here, so the caller decides
// how to report it and must check the result before using the configuration.
Result<Config> Load(const std::string& path) {
  // An empty path means that no configuration file is named. Empty text is then decoded in its
  // place, so the configuration still goes through the same field table. A path that is given but
  // cannot be loaded is an error and does not fall back to this case.
  Result<Config> cfg = path.empty() ? conf::Decode<Config>("") : conf::LoadWith<Config>(path);
  // The binder's own refusals already begin with the prefix; a file or
  // validation error gets it here, so every message carries it once.
  if (!cfg.ok() && !cfg.error().message().starts_with("config: ")) return Wrap(cfg.error(), "config");
  // What arrives here is either a usable configuration or an error whose message already starts
  // with the prefix; wrapping that one again would give "config: config: ".
  return cfg;
}

// Names that the environment check tolerates although no leaf in ConfFields declares them as its
// secret. The list is built on the first call, which C++ makes thread-safe for a local static, and
// the returned reference stays valid until the program shuts down. Only the NUV_DB_ entry ends in
// a wildcard; the others are full names, so a new variable outside the field table needs an entry
// of its own. NUV_SANDBOX is listed because it overrides security.sandbox without being a secret
// of that leaf.
const std::vector<std::string>& StrayEnvAllowList() {
  static const std::vector<std::string> allow = {
      "NUV_DB_*",         "NUV_SANDBOX",    "NUV_BWRAP",            "NUV_ADDRESS_TEST_DB", "NUV_GOLDEN_UPDATE",
      "NUV_LIVE_PROBE",   "NUV_SEED_BENCH", "NUV_TEST_ALLOW_NO_DB", "NUV_XMLLINT",
  };
  return allow;
}

// The environment is passed in by the caller and not read here, so a test can supply its own list.
// Config is named as the type whose fields the check works from, which means that adding a secret
// in ConfFields needs no second entry in the allow list.
Error CheckEnvironment(const std::vector<std::string>& env) {
  return conf::CheckStrayEnv<Config>(env, StrayEnvAllowList());
}

// Turns the broker section into pairs of setting key and text. The setting keys use camel case
// where the ini keys use underscores, so jwks_uri becomes "auth.broker.jwksUri". The access
// signing key is left out of the table: it is a secret and does not travel with these seeds. All
// values stay text, including enabled, which is not parsed as a boolean here.
std::vector<std::pair<std::string, std::string>> AuthBrokerSeed(const AuthBroker& b) {
  // The table borrows the strings from b, which has to stay alive only for the length of the call,
  // because the result holds copies. A new broker setting needs a row here as well as a leaf in
  // ConfFields; with the leaf alone it would be read but never seeded.
  const std::pair<const char*, const std::string*> table[] = {
      {"auth.broker.enabled", &b.enabled},
      {"auth.broker.issuer", &b.issuer},
      {"auth.broker.jwksUri", &b.jwks_uri},
      {"auth.broker.audience", &b.audience},
      {"auth.broker.authorizeUrl", &b.authorize_url},
      {"auth.broker.tokenUrl", &b.token_url},
      {"auth.broker.callbackUrl", &b.callback_url},
      {"auth.broker.providers", &b.providers},
      {"auth.broker.signupAdminEmail", &b.signup_admin_email},
  };
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : table) {
    // Trimming yields a view into the string in b, so nothing is copied for a value that turns out
    // to be blank.
    std::string_view v = TrimSpace(*value);
    // Blank values are dropped instead of being passed on as empty text, so the caller sees only
    // what was configured and cannot overwrite a setting with nothing. With enabled set to " true
    // " and every other key blank, the result is the single pair "auth.broker.enabled" and "true".
    if (!v.empty()) out.emplace_back(key, std::string(v));
  }
  // The pairs keep the table's order, and no key occurs twice. When no broker key is configured
  // the vector is empty, which means there is nothing to seed and is not an error.
  return out;
}

}  // namespace daze::processconfig
