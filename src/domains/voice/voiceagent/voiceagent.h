// The voice assistant's core: sessions of live dictation, the language-model
// agent that turns each block of transcript into tool calls, and the actions
// those calls leave behind, each of which can be undone.
//
//   auto srv = voiceagent::New(cfg, voiceagent::NewSQLStore(pool), blobs, factory);
//   auto h = srv->Create(ctx, {.Scope = "protocol", .ProjectID = p, .DocumentID = d});
//   ... the browser opens h->WSPath with h->Token ...
//   srv->Undo(ctx, actionID, "user");
//
// A scope's tool set (ToolSet, optionally Undoer) is built by the factory for
// every live session and for every undo; it decides what a call changes and
// hands back an inverse record, which the core stores with the action and
// gives back to the same kind of tool set to undo it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "data/blob/blob.h"
#include "domains/voice/voiceagent/pipe.h"
#include "domains/voice/voicestore/voicestore.h"
#include "net/http/http.h"
#include "services/llm/llm.h"

namespace daze::voiceagent {

// The rows of sessions, segments and actions as the voice tables keep them.
namespace sql = voicestore::sql;

// "this action cannot be undone": the action is not applied, has no inverse,
// was undone meanwhile, or its tool set cannot undo. Tool sets return this
// very value for actions they cannot undo.
extern const Error ErrNotUndoable;
// "the voice assistant is unavailable": no key or no agent configured.
extern const Error ErrUnavailable;

// A token lives this long unless the settings say otherwise.
inline constexpr std::chrono::hours kDefaultTokenTTL{4};
// Bytes of random in a session token (43 characters of unpadded base64url).
inline constexpr size_t kTokenBytes = 32;
// The sample rate of a session that names none.
inline constexpr int64_t kDefaultSampleRate = 24000;
// The realtime transcription model.
inline constexpr std::string_view kTranscribeModel = "gpt-live-transcribe";
// Model calls for one block of transcript.
inline constexpr int kMaxRounds = 3;
// Blocks whose messages the conversation keeps for the model; the
// instructions carry the live state, so older talk is not needed.
inline constexpr size_t kKeptBlocks = 30;
// The tool the core itself offers the model.
inline constexpr std::string_view kUndoTool = "undo_action";

// Capacities of a live session's pipes.
inline constexpr size_t kAudioPipe = 24;
inline constexpr size_t kTranscriptPipe = 64;
inline constexpr size_t kSegmentPipe = 8;
inline constexpr size_t kBlockPipe = 4;
// Blocks waiting for the agent, and messages waiting for one browser.
inline constexpr size_t kAgentQueue = 64;
inline constexpr size_t kSocketQueue = 64;
// Segments less than this far apart (in the audio) share a block; a block
// closes this long after its last segment.
inline constexpr std::chrono::milliseconds kBlockGap{1500};
// How long a stopped session's pipeline may take to finish its work.
inline constexpr std::chrono::seconds kDrainLimit{10};
// The browser's socket: the largest message, and the read and write buffers.
inline constexpr uint64_t kMaxSocketMessage = 1 << 20;
inline constexpr size_t kSocketReadBuffer = 32768;
inline constexpr size_t kSocketWriteBuffer = 16384;
// Browsers on one session at a time.
inline constexpr size_t kMaxBrowsers = 16;
// The refusal of an attach whose scope may not run now.
inline constexpr std::string_view kNotAvailable = "voice is not available for this workspace";

// ---------------------------------------------------------------------------
// The elements of a live session's pipes.

// A piece of the browser's audio ("audio"), or the mark of a pause ("gap").
struct AudioFrame {
  std::string Kind;
  std::string PCM;  // 16-bit little-endian mono samples
  int64_t StartMs = 0;
};

// What the transcription heard: a preview ("partial") or the settled text
// ("final").
struct TranscriptEvent {
  std::string Kind;
  std::string Text;
  int64_t AudioStartMs = 0;
  int64_t AudioEndMs = 0;
};

// A stored piece of the transcript.
struct Segment {
  std::string ID;
  int64_t Seq = 0;
  std::string Text;
  int64_t AudioStartMs = 0;
  int64_t AudioEndMs = 0;
  SysTime CreatedAt{};
};

// Segments that the agent handles in one turn.
struct Block {
  std::vector<Segment> Segments;
  std::string Text;
};

// Hands one frame of the browser's audio to the transcription. A frame that
// cannot go (the session already ended the audio stream, or tore it down) is
// dropped with the warning "voice audio not relayed", unless the context's
// end was the reason; the socket goes on with its next message.
void relayAudio(const Context& ctx, Pipe<AudioFrame>& audio, AudioFrame frame, std::string_view session_id);

// ---------------------------------------------------------------------------
// The realtime transcription

// What a session's transcription is set up with.
struct TranscriptionSetup {
  std::string BaseURL;
  std::string APIKey;
  std::string Model;
  std::string Language;
  int64_t SampleRate = kDefaultSampleRate;
};

// One session's connection to the transcription service. Append and
// Commit come from one task, Next from another; Close may come from any and
// ends every waiting call.
class Transcription {
 public:
  virtual ~Transcription() = default;
  // Sends PCM16 audio; waits while the service takes nothing.
  virtual Error Append(const Context& ctx, std::string_view pcm) = 0;
  // Asks for the text of the audio appended since the last commit (none:
  // nothing is asked).
  virtual Error Commit(const Context& ctx) = 0;
  // Commits the rest; Next answers ErrEOF once every commit was answered.
  virtual Error Finish(const Context& ctx) = 0;
  // The next "partial" or "final" event, with its place in the audio.
  virtual Result<TranscriptEvent> Next(const Context& ctx) = 0;
  virtual void Close() = 0;
};

using Transcriber =
    std::function<Result<std::shared_ptr<Transcription>>(const Context&, const TranscriptionSetup&)>;

// ---------------------------------------------------------------------------
// Settings

struct Config {
  std::string APIKey;
  // The realtime transcription service.
  std::string BaseURL;
  std::string AgentModel;
  // The agent's model client; absent when none could be made.
  std::optional<llm::Client> Agent;
  std::string Language;
  std::string AudioDir;
  // Zero or less: kDefaultTokenTTL (New fills it in).
  std::chrono::nanoseconds TokenTTL{0};
  // Whether a scope may run now (nil) or why not; asked when a browser
  // attaches and before every tool call. Unset: always allowed.
  std::function<Error(const Context&, std::string_view scope)> Enabled;
  // Connects a live session to the transcription service. Unset: a session
  // cannot go live.
  Transcriber Transcribe;

  // A key that is not blank and an agent.
  bool Configured() const;
};

// ---------------------------------------------------------------------------
// The contract with the tool sets

// What the factory learns of a session.
struct SessionRef {
  std::string ID;
  std::string Scope;  // "protocol" or "time"
  std::string ProjectID;
  std::string DocumentID;
  std::string WeekStart;  // "YYYY-MM-DD" or empty
  std::optional<std::string> ActorID;
  friend bool operator==(const SessionRef&, const SessionRef&) = default;
};

struct ToolCall {
  std::string ID;
  std::string Name;
  std::string Args;  // raw JSON
};

// What a successful call did. Inverse is what undoes it (null: nothing can).
struct ToolResult {
  json::Value Payload;
  std::map<std::string, std::string> Refs;
  std::vector<std::string> Dates;
  std::vector<std::string> EntryIDs;
  json::Value Inverse;
};

struct ToolDef {
  std::string Name;
  std::string Description;
  json::Value Schema;  // JSON schema of the argument object
  std::function<Result<ToolResult>(const Context&, std::string_view args)> Exec;
};

class ToolSet {
 public:
  virtual ~ToolSet() = default;
  virtual std::string Preamble() const = 0;
  // The live state the model works on; asked once per block.
  virtual Result<std::string> Instructions(const Context& ctx) = 0;
  virtual std::vector<ToolDef> Tools() = 0;
  // Runs the tool of Tools() that the call names; "unknown tool %q" when
  // none does.
  virtual Result<ToolResult> Execute(const Context& ctx, const ToolCall& call);
};

// A tool set whose actions can be undone: gets the stored request and inverse
// (raw JSON) of an action of one of its tools.
class Undoer {
 public:
  virtual ~Undoer() = default;
  virtual Error Undo(const Context& ctx, std::string_view tool, std::string_view request, std::string_view inverse) = 0;
};

using ToolSetFactory = std::function<Result<std::shared_ptr<ToolSet>>(const Context&, const SessionRef&)>;

// ---------------------------------------------------------------------------
// The store

// An action to append: numbered and stamped by the store.
using NewAction = voicestore::NewAction;

// Where sessions, segments and actions live.
class Store {
 public:
  virtual ~Store() = default;
  virtual Result<sql::VoiceSession> CreateSession(const Context& ctx, const sql::InsertVoiceSessionParams& p) = 0;
  virtual Result<sql::VoiceSession> Session(const Context& ctx, const std::string& id) = 0;
  virtual Result<sql::VoiceSession> SessionByTokenHash(const Context& ctx, const std::string& hash) = 0;
  // The id of the `blob` row of a stored object, made when missing.
  virtual Result<std::string> EnsureBlob(const Context& ctx, const std::string& sha256, int64_t size,
                                         const std::string& content_type) = 0;
  // Status "completed" or "failed", ended now; the recording when given.
  virtual Error EndSession(const Context& ctx, const std::string& id, const std::string& status,
                           std::optional<std::string> audio_blob_id) = 0;
  // Numbered next in the session.
  virtual Result<sql::VoiceTranscriptSegment> AppendSegment(const Context& ctx, const std::string& session_id,
                                                           int64_t start_ms, int64_t end_ms,
                                                           const std::string& text) = 0;
  virtual Result<std::vector<sql::VoiceTranscriptSegment>> Segments(const Context& ctx,
                                                                   const std::string& session_id) = 0;
  // Numbered next in the session.
  virtual Result<sql::VoiceAction> AppendAction(const Context& ctx, const NewAction& a) = 0;
  virtual Result<sql::VoiceAction> Action(const Context& ctx, const std::string& id) = 0;
  virtual Result<std::vector<sql::VoiceAction>> Actions(const Context& ctx, const std::string& session_id) = 0;
  // Applied to undone, once; ErrNotUndoable for any other action or none.
  virtual Result<sql::VoiceAction> MarkUndone(const Context& ctx, const std::string& id, const std::string& by) = 0;
  // Back to applied, whatever the status.
  virtual Error RestoreAction(const Context& ctx, const std::string& id) = 0;
  virtual Error DeleteAction(const Context& ctx, const std::string& id) = 0;
};

// The store over the voice tables, on `db` (the pool).
class sqlStore : public Store {
 public:
  explicit sqlStore(dbx::DBTX& db) : db_(db) {}
  Result<sql::VoiceSession> CreateSession(const Context& ctx, const sql::InsertVoiceSessionParams& p) override;
  Result<sql::VoiceSession> Session(const Context& ctx, const std::string& id) override;
  Result<sql::VoiceSession> SessionByTokenHash(const Context& ctx, const std::string& hash) override;
  Result<std::string> EnsureBlob(const Context& ctx, const std::string& sha256, int64_t size,
                                 const std::string& content_type) override;
  Error EndSession(const Context& ctx, const std::string& id, const std::string& status,
                   std::optional<std::string> audio_blob_id) override;
  Result<sql::VoiceTranscriptSegment> AppendSegment(const Context& ctx, const std::string& session_id, int64_t start_ms,
                                                   int64_t end_ms, const std::string& text) override;
  Result<std::vector<sql::VoiceTranscriptSegment>> Segments(const Context& ctx, const std::string& session_id) override;
  Result<sql::VoiceAction> AppendAction(const Context& ctx, const NewAction& a) override;
  Result<sql::VoiceAction> Action(const Context& ctx, const std::string& id) override;
  Result<std::vector<sql::VoiceAction>> Actions(const Context& ctx, const std::string& session_id) override;
  Result<sql::VoiceAction> MarkUndone(const Context& ctx, const std::string& id, const std::string& by) override;
  Error RestoreAction(const Context& ctx, const std::string& id) override;
  Error DeleteAction(const Context& ctx, const std::string& id) override;

 private:
  dbx::DBTX& db_;
};

std::shared_ptr<Store> NewSQLStore(dbx::DBTX& db);

// ---------------------------------------------------------------------------
// The server

struct CreateInput {
  std::string Scope;
  std::string ProjectID;
  std::string DocumentID;
  std::string WeekStart;  // "YYYY-MM-DD" or empty
  std::optional<std::string> ActorID;
  int64_t SampleRate = 0;
};

// A created session and the capability to attach to it.
struct Handle {
  sql::VoiceSession Session;
  SessionRef Ref;
  std::string Token;
  SysTime ExpiresAt{};
  std::string WSPath;  // "/voice/<id>"
};

// The factory's view of a stored session.
SessionRef RefOf(const sql::VoiceSession& s);

// An action is undoable while applied with a stored inverse that is neither
// empty nor the JSON null.
bool Undoable(const sql::VoiceAction& a);

class session;
class liveSession;

class Server {
 public:
  Server(Config cfg, std::shared_ptr<Store> store, std::optional<blob::Store> blobs, ToolSetFactory factory);
  // Stops what is still live.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Fails with ErrUnavailable when the settings are not complete.
  Result<Handle> Create(const Context& ctx, const CreateInput& in);
  // Undoes an applied action; `by` is "user" or "ai". The no-rows error of
  // a missing action passes through.
  Result<sql::VoiceAction> Undo(const Context& ctx, const std::string& action_id, const std::string& by);
  // Undoes an applied action first (ErrNotUndoable tolerated), then deletes
  // the row.
  Error Delete(const Context& ctx, const std::string& action_id);
  // The settings' check of the scope; nil when there is none.
  Error Allowed(const Context& ctx, std::string_view scope) const;

  // The browser's socket "/voice/{session}?token=…": the token admits (401
  // before the upgrade otherwise), the scope's check answers 403 with
  // kNotAvailable; the first socket makes the session live.
  http::Handler Handler();
  // Ends a session: a live one synchronously ("session.ended" pushed, its
  // recording stored, the row "completed"); one that is not live but still
  // "recording" becomes "completed" without a recording; an ended one is
  // left. A stop while another is under way returns at once. Only a failure
  // to load the session is an error.
  Error Stop(const Context& ctx, const std::string& id);
  // Stops every live session with the reason "stopped" within the context's
  // time; refuses new sockets from then on. Never fails.
  Error Shutdown(const Context& ctx);
  // Sessions live now.
  size_t liveCount() const;
  // Browsers joined to the live session `id` (0 when it is not live).
  size_t browserCount(const std::string& id) const;

  const Config& config() const { return cfg_; }
  Store& store() { return *store_; }
  const ToolSetFactory& factory() const { return factory_; }

  // The table of live sessions: the socket enters a session while it runs.
  void attach(const std::shared_ptr<session>& s);
  void detach(const std::string& id);
  std::shared_ptr<session> live(const std::string& id) const;
  // Hands the action to the live session's browsers, if it is live.
  void pushAction(const sql::VoiceAction& a) const;

 private:
  Config cfg_;
  std::shared_ptr<Store> store_;
  std::optional<blob::Store> blobs_;
  ToolSetFactory factory_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<session>> sessions_;

  friend class liveSession;
  void attachSocket(http::ResponseWriter& w, http::Request& req);
  // The live session of a socket: the running one, or a new one started.
  Result<std::shared_ptr<liveSession>> goLive(const Context& ctx, const sql::VoiceSession& row);
  void ended(const std::string& id);
  const std::optional<blob::Store>& blobs() const { return blobs_; }

  mutable std::mutex live_mu_;
  std::condition_variable live_cv_;
  std::map<std::string, std::shared_ptr<liveSession>> lives_;
  // Ended sessions whose threads are still being joined.
  int reaping_ = 0;
  // Starting a session connects upstream: one start at a time.
  std::mutex start_mu_;
  bool stopping_ = false;
};

// The WAV header of PCM16 mono audio of `data_bytes` bytes at the rate.
std::string WavHeader(int64_t sample_rate, uint64_t data_bytes);
inline constexpr size_t kWavHeaderSize = 44;

// The server with its defaults: a token lifetime of zero or less becomes
// kDefaultTokenTTL; the table of live sessions starts empty.
std::unique_ptr<Server> New(Config cfg, std::shared_ptr<Store> store, std::optional<blob::Store> blobs,
                            ToolSetFactory factory);

// ---------------------------------------------------------------------------
// A live session as the agent sees it

class session {
 public:
  session(Server& srv, SessionRef ref, std::shared_ptr<ToolSet> tools);

  const SessionRef& ref() const { return ref_; }
  ToolSet& tools() { return *tools_; }

  // Runs one tool call of the model and records it as an action; returns
  // the model's answer: {"actionId", "result"} or {"error"}.
  json::Value executeCall(const Context& ctx, const ToolCall& call, const std::optional<std::string>& segment_id);

  // Hands an action to the session's browsers (the socket sets it).
  void setPush(std::function<void(const sql::VoiceAction&)> push);
  void push(const sql::VoiceAction& a) const;

 private:
  Result<ToolResult> run(const Context& ctx, const ToolCall& call);
  Result<ToolResult> undoFromModel(const Context& ctx, std::string_view args);

  Server& srv_;
  SessionRef ref_;
  std::shared_ptr<ToolSet> tools_;
  mutable std::mutex mu_;
  std::function<void(const sql::VoiceAction&)> push_;
};

// The model's side of a live session: one turn per block of transcript.
class agent {
 public:
  agent(llm::Client client, session& s, std::function<void(const Error&)> on_error);

  // Adds the block's text to the conversation and lets the model act on it:
  // at most kMaxRounds model calls, the tool calls of each answer run in
  // order. Errors go to the error callback; the session goes on.
  void turn(const Context& ctx, const Block& block);

  // The conversation as it would be sent next.
  std::vector<llm::Message> messages() const;

 private:
  llm::Client client_;
  session& s_;
  std::function<void(const Error&)> on_error_;
  // The messages of each of the last kKeptBlocks blocks.
  std::deque<std::vector<llm::Message>> blocks_;
};

}  // namespace daze::voiceagent
