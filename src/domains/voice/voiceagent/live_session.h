// Internal: a live session, shared by its stages and the server's side of
// its sockets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "domains/voice/voiceagent/voiceagent.h"

namespace daze::voiceagent {

// Storing the end of a session must not depend on the context that ended it.
inline constexpr auto kEndLimit = std::chrono::seconds(30);

// A message to the browsers as text ("{}" when it cannot be encoded).
std::string Encoded(const json::Value& v);
// The message "error" with its text.
json::Value ErrorMessage(std::string_view text);

class liveSession : public std::enable_shared_from_this<liveSession> {
 public:
  liveSession(Server& srv, sql::VoiceSession row, std::shared_ptr<ToolSet> tools)
      : srv_(srv),
        row_(std::move(row)),
        sess_(std::make_shared<session>(srv, RefOf(row_), std::move(tools))),
        life_(WithCancel(Context::Background())),
        ctx_(life_.first),
        cancel_(life_.second) {}

  ~liveSession();

  const std::string& id() const { return row_.ID; }
  const std::shared_ptr<session>& sess() const { return sess_; }

  // Opens the spool, connects the transcription and starts the stages.
  Error start();
  size_t browsers();

  // Joins a browser; why not when the session is ending or full.
  std::optional<std::string> join(const std::shared_ptr<http::WebSocket>& ws);

  // A browser's message, on the transport's thread: handed to the intake.
  void receive(const std::shared_ptr<http::WebSocket>& ws, std::string msg, http::WebSocket::Kind kind);

  // A browser went; the last one ends the session.
  void left(const http::WebSocket* ws);

  // Asks for the end; true for the first asker, who may then wait.
  bool requestEnd(std::string reason, std::string failure = {},
                  std::optional<Clock::time_point> deadline = std::nullopt);

  // Waits until the session has ended or the context ends.
  void waitEnded(const Context& ctx);

  // Once the supervisor is done.
  void joinThreads();

 private:
  struct Inbound {
    std::shared_ptr<http::WebSocket> ws;
    std::string msg;
    http::WebSocket::Kind kind;
  };

  void Broadcast(const json::Value& v);
  void Fail(const Error& err);

  // Runs one stage and counts it out.
  void Stage(const std::function<void()>& fn);

  // ---- the stages

  void Intake();
  void Control(http::WebSocket& ws, std::string_view msg);
  void Audio(std::string pcm);
  void Uplink();
  void Downlink();
  void Pipeline();
  void Sequencer();
  void Consumer();
  void Agent();

  // ---- the end

  void Supervise();

  // The spool as a WAV blob; none when it failed (the session then ends
  // "failed") or there is no blob store.
  std::optional<std::string> StoreRecording(const Context& ctx);
  bool WriteAll(std::string_view data);
  void DropSpool();

  Server& srv_;
  sql::VoiceSession row_;
  std::shared_ptr<session> sess_;
  std::pair<Context, CancelFunc> life_;
  const Context& ctx_;
  const CancelFunc& cancel_;
  std::shared_ptr<Transcription> tr_;

  Pipe<AudioFrame> audio_{kAudioPipe};
  Pipe<TranscriptEvent> transcript_{kTranscriptPipe};
  Pipe<Segment> segments_{kSegmentPipe};
  Pipe<Block> blocks_{kBlockPipe};
  Pipe<Block> agents_{kAgentQueue};

  // The intake's own: paused, the bytes relayed and spooled, the spool.
  std::mutex in_mu_;
  std::condition_variable in_cv_;
  std::deque<Inbound> inbox_;
  bool in_stop_ = false;
  bool paused_ = false;
  int64_t relayed_ = 0;
  int64_t spooled_ = 0;
  int spool_fd_ = -1;
  std::string spool_path_;
  bool spool_failed_ = false;

  std::mutex sock_mu_;
  std::vector<std::shared_ptr<http::WebSocket>> socks_;

  std::mutex end_mu_;
  std::condition_variable end_cv_;
  std::optional<std::string> reason_;
  std::string failure_;
  std::optional<Clock::time_point> deadline_;
  int running_ = 0;
  bool ended_ = false;

  std::vector<std::thread> stages_;
  std::thread intake_;
  std::thread supervisor_;
};

}  // namespace daze::voiceagent
