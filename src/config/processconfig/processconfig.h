// The process configuration of daze: fifteen sections read once at start
// from the INI file named by -config, the flags and the secret environment
// variables, then passed by value to every constructor that needs it.
//
// Every key is text unless noted. A key with a flag has no environment
// variable; a secret has no flag and no default and comes from its variable
// or the file its "_FILE" twin names (see config/conf/binder.h for the rules).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/core/error.h"
#include "config/conf/binder.h"

namespace daze::processconfig {

struct Server {
  std::string listen;            // -listen, ":8080"
  std::string metrics_listen;    // -metrics-listen, ":9095"
  std::string public_host;       // -public-host
  std::string auth;              // -auth, "off"; "broker", "off" or empty
  std::string log_level;         // -log-level, "info"
  bool read_only = false;        // -read-only
  std::string read_only_reason;  // -read-only-reason; "import" freezes for an import
  bool copy = false;             // -copy

  // read_only, not a copy, and the trimmed reason is exactly "import".
  bool FrozenForImport() const;
  // A copy, or read-only without being frozen for an import.
  bool NoOutbound() const;
};

struct Database {
  std::string dsn;         // secret NUV_DB
  std::string direct_dsn;  // secret NUV_DB_DIRECT
};

struct Storage {
  std::string blob_dir;     // -blob-dir; empty: ./blobs
  std::string address_db;   // -address-db
  std::string release_dir;  // -release-dir
};

struct Services {
  std::string mcp_url;            // -mcp-url
  std::string feedback_url;       // -feedback-url
  std::string feedback_token;     // secret NUV_FEEDBACK_TOKEN
  std::string control_url;        // -control-url
  std::string control_token;      // secret NUV_CONTROL_TOKEN
  std::string holiday_base_url;   // -holiday-base-url
  std::string packages_base_url;  // -packages-base-url
  std::string packages_owner;     // -packages-owner
  std::string release_channel;    // -release-channel
  std::string release_signing_key;  // -release-signing-key (Ed25519 public key, base64)
};

struct Security {
  std::string secret_key;  // secret NUV_SECRET_KEY
  std::string sandbox;     // -sandbox
};

// The bounds of printing (the typesetting workers).
struct Print {
  int64_t workers = 0;            // -print-workers, 0: min(4, cores)
  conf::Duration queue_wait{};    // -print-queue-wait, "10s"
  int64_t worker_memory_mib = 0;  // -print-worker-memory-mib, 1536; 0: no bound of its own
  int64_t max_blocks = 0;         // -print-max-blocks, 25000; 0: none
  int64_t max_text_bytes = 0;     // -print-max-text-bytes, 1048576; 0: none
};

struct AI {
  std::string model;               // -ai-model
  std::string agent_model;         // -ai-agent-model
  std::string import_model;        // -ai-import-model
  std::string import_effort;       // -ai-import-effort
  std::string template_model;      // -ai-template-model, "claude-haiku-5-5"
  std::string template_effort;     // -ai-template-effort, "medium"
  std::string openai_api_key;      // secret OPENAI_API_KEY
  std::string openai_base_url;     // -ai-openai-base-url
  std::string anthropic_api_key;   // secret ANTHROPIC_API_KEY
  std::string anthropic_base_url;  // -ai-anthropic-base-url
};

struct Voice {
  std::string language;   // -voice-language
  std::string audio_dir;  // -voice-audio-dir
};

struct Mail {
  std::string mode;  // -mail-mode; "send" delivers, anything else sinks
};

struct MailOAuth {
  std::string redirect_url;             // -mail-oauth-redirect-url
  std::string google_client_id;         // -mail-google-client-id
  std::string google_client_secret;     // secret NUV_MAIL_GOOGLE_CLIENT_SECRET
  std::string microsoft_client_id;      // -mail-microsoft-client-id
  std::string microsoft_client_secret;  // secret NUV_MAIL_MICROSOFT_CLIENT_SECRET
};

struct Org {
  bool config_cache = true;  // -orgconfig-cache, true
};

struct ProfileSign {
  std::string cert;   // -profile-sign-cert
  std::string key;    // -profile-sign-key
  std::string chain;  // -profile-sign-chain
};

struct AuthBroker {
  std::string access_signing_key;  // secret NUV_ACCESS_SIGNING_KEY; never copied into the settings
  std::string enabled;             // -auth-broker-enabled; text, so that blank seeds nothing
  std::string issuer;              // -auth-broker-issuer
  std::string jwks_uri;            // -auth-broker-jwks-uri
  std::string audience;            // -auth-broker-audience
  std::string authorize_url;       // -auth-broker-authorize-url
  std::string token_url;           // -auth-broker-token-url
  std::string callback_url;        // -auth-broker-callback-url
  std::string providers;           // -auth-broker-providers (JSON array)
  std::string signup_admin_email;  // -auth-broker-signup-admin-email
};

struct Restore {
  std::string digest;  // -restore-digest

  // The digest is not blank.
  bool Pending() const;
};

struct Tunnel {
  std::string private_key;      // secret NUV_TUNNEL_KEY
  std::string edge_public_key;  // -tunnel-edge-public-key
  std::string edge_endpoint;    // -tunnel-edge-endpoint
  std::string address;          // -tunnel-address

  // At least one of the four keys is not blank.
  bool Enabled() const;
  // All four keys or none: "tunnel.private_key, tunnel.address not set; the
  // tunnel section is all or nothing".
  Error Validate() const;
};

struct Config {
  Server server;
  Database database;
  Storage storage;
  Services services;
  Security security;
  Print print;
  AI ai;
  Voice voice;
  Mail mail;
  MailOAuth mail_oauth;
  Org org;
  ProfileSign profile_sign;
  AuthBroker auth_broker;
  Restore restore;
  Tunnel tunnel;

  // The schema: every key with its section, flag, default, usage and secret.
  static std::vector<conf::Field> ConfFields();
  // The tunnel's all-or-nothing rule; besides it, only the provider list's
  // check (CheckProviderList) is applied at load time and to its flag.
  Error Validate() const;
};

using Binder = conf::Binder<Config>;

// Loads the configuration: an empty path decodes an empty file (defaults,
// secrets from the environment, validation); any other path is read. An
// error's message begins with "config: " once, whatever failed; the caller
// prints it as it is and lays explicit flags over the result with
// Binder::Resolve.
Result<Config> Load(const std::string& path);

// The environment entries admitted besides the declared secrets.
const std::vector<std::string>& StrayEnvAllowList();

// The stray-environment check over "NAME=value" entries (the daemon passes
// the whole process environment).
Error CheckEnvironment(const std::vector<std::string>& env);

// The check of auth_broker.providers, from the file or its flag: a JSON
// array of texts (the broker's provider names), else an error saying so,
// "want a JSON array of provider names, such as ["google","microsoft"]",
// with the parser's words when it is not JSON at all.
Error CheckProviderList(std::string_view value);

// The identity-broker settings the configuration seeds at start, in their
// fixed order: (settings key, trimmed value) for each non-blank key.
std::vector<std::pair<std::string, std::string>> AuthBrokerSeed(const AuthBroker& broker);

}  // namespace daze::processconfig
