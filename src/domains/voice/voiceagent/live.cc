// A live session: the browsers' sockets, the chain of stages from their audio
// to the agent's turns, the recording, and the one end of it all.
//
//   socket -> intake -> audio pipe -> uplink -> transcription
//   transcription -> downlink -> transcript pipe -> pipeline (segments stored)
//   -> segment pipe -> sequencer (blocks) -> block pipe -> consumer
//   -> agent queue -> agent
//
// The session ends once, for the first of: a stop (the API, a browser's
// "stop", shutdown), its last socket closing, its token expiring, or a
// failure (the transcription, the recording). The supervisor does the work:
// it ends the audio stream, gives the stages up to kDrainLimit to finish,
// tells the browsers, stores the recording and ends the row.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/core/errors.h"
#include "base/logging/logging.h"
#include "domains/voice/voiceagent/live_session.h"

namespace daze::voiceagent {

namespace {

// Connecting a session to the transcription service.
constexpr auto kConnectLimit = std::chrono::seconds(10);

json::Value Typed(std::string_view type) { return json::Object{{"type", std::string(type)}}; }

// The stored result is JSON text and is parsed, so that it nests as a value instead of a quoted
// string. Unset fields keep their keys, so a browser finds the same keys in each action.
json::Value ActionMessage(const sql::VoiceAction& a) {
  json::Value act = json::Object{{"id", a.ID},       {"seq", a.Seq},       {"tool", a.Tool},
                                 {"status", a.Status}, {"createdAt", FormatRFC3339(a.CreatedAt)}};
  act.Set("segmentId", a.SegmentID ? json::Value(*a.SegmentID) : json::Value());
  json::Value result;
  if (a.Result) {
    if (auto r = json::Parse(*a.Result)) result = std::move(*r);
  }
  act.Set("result", std::move(result));
  act.Set("error", a.Error ? json::Value(*a.Error) : json::Value());
  act.Set("undoneBy", a.UndoneBy ? json::Value(*a.UndoneBy) : json::Value());
  return json::Object{{"type", "action"}, {"action", std::move(act)}};
}

// Two bytes make one mono sample: 3200 bytes at 16000 Hz are 1600 samples, and 1600 * 1000 / 16000
// gives 100 ms. Dividing before multiplying would give 0.
int64_t MsOf(int64_t bytes, int64_t rate) { return rate <= 0 ? 0 : (bytes / 2) * 1000 / rate; }

}  // namespace

std::string Encoded(const json::Value& v) {
  auto out = json::Encode(v);
  return out ? *out : "{}";
}

json::Value ErrorMessage(std::string_view text) {
  return json::Object{{"type", "error"}, {"message", std::string(text)}};
}

// Builds the 44 bytes that stand before the samples. The length has to equal kWavHeaderSize, the
// room start() leaves in the spool file, or the header would overwrite samples or leave a hole.
std::string WavHeader(int64_t sample_rate, uint64_t data_bytes) {
  std::string h;
  h.reserve(kWavHeaderSize);
  // WAV numbers are little-endian, lowest byte first: 16 becomes 10 00 00 00 in hex.
  auto u32 = [&h](uint64_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&h](uint64_t v) {
    for (int i = 0; i < 2; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const uint64_t rate = sample_rate > 0 ? static_cast<uint64_t>(sample_rate) : kDefaultSampleRate;
  h += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 32000 bytes of samples give
  // 32036.
  u32(36 + data_bytes);
  h += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);  // bytes per second
  u16(2);         // bytes per sample frame
  u16(16);        // bits per sample
  h += "data";
  u32(data_bytes);
  return h;
}

// The supervisor has to be joined through joinThreads before this runs, because destroying a
// joinable std::thread ends the process.
liveSession::~liveSession() {
  cancel_();
  if (spool_fd_ >= 0) ::close(spool_fd_);
}

// Opens the spool file, connects to the transcription and only then starts threads, so an error
// return leaves no thread running and no spool file behind.
Error liveSession::start() {
  const Config& cfg = srv_.config();
  if (!cfg.Transcribe) return Error::New("no transcription is configured");
  std::string dir = std::string(TrimSpace(cfg.AudioDir));
  if (dir.empty()) dir = std::filesystem::temp_directory_path().string();
  spool_path_ = (std::filesystem::path(dir) / (row_.ID + ".pcm")).string();
  // The row's id gives each session its own file, readable by the owner only; O_TRUNC empties one
  // left under the same name.
  spool_fd_ = ::open(spool_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (spool_fd_ < 0) return Errorf("voice recording {}: {}", spool_path_, std::strerror(errno));
  // Room for the header, written when the length is known.
  if (!WriteAll(std::string(kWavHeaderSize, '\0'))) {
    // The message is built before DropSpool, whose close and unlink may change errno.
    Error e = Errorf("voice recording {}: {}", spool_path_, std::strerror(errno));
    DropSpool();
    return e;
  }

  auto [cctx, ccancel] = WithTimeout(ctx_, kConnectLimit);
  auto tr = cfg.Transcribe(cctx, {.BaseURL = cfg.BaseURL,
                                  .APIKey = cfg.APIKey,
                                  .Model = row_.TranscribeModel.empty() ? std::string(kTranscribeModel)
                                                                        : row_.TranscribeModel,
                                  .Language = cfg.Language,
                                  .SampleRate = row_.AudioSampleRate});
  ccancel();
  if (!tr) {
    DropSpool();
    return tr.error();
  }
  tr_ = *tr;

  auto self = shared_from_this();
  // The callback is kept inside sess_, so a strong pointer here could keep this object alive
  // through its own member.
  sess_->setPush([weak = weak_from_this()](const sql::VoiceAction& a) {
    if (auto s = weak.lock()) s->Broadcast(ActionMessage(a));
  });
  // Has to equal the number of Stage threads below and be set before the first starts, since each
  // takes one off when it returns and the supervisor waits for zero. Intake is not counted; it is
  // stopped separately.
  running_ = 6;
  stages_.emplace_back([self] { self->Stage([&] { self->Uplink(); }); });
  stages_.emplace_back([self] { self->Stage([&] { self->Downlink(); }); });
  stages_.emplace_back([self] { self->Stage([&] { self->Pipeline(); }); });
  stages_.emplace_back([self] { self->Stage([&] { self->Sequencer(); }); });
  stages_.emplace_back([self] { self->Stage([&] { self->Consumer(); }); });
  stages_.emplace_back([self] { self->Stage([&] { self->Agent(); }); });
  intake_ = std::thread([self] { self->Intake(); });
  // Started last, because it may end the session at once and then joins intake_ and stages_, which
  // must be filled by then. The captured self keeps the object alive while a thread runs.
  supervisor_ = std::thread([self] { self->Supervise(); });
  return {};
}

size_t liveSession::browsers() {
  std::lock_guard lock(sock_mu_);
  return socks_.size();
}

// Returns the reason for a refusal, or nullopt once the socket is on the list.
std::optional<std::string> liveSession::join(const std::shared_ptr<http::WebSocket>& ws) {
  {
    std::lock_guard lock(end_mu_);
    if (reason_) return "this voice session has ended";
  }
  std::lock_guard lock(sock_mu_);
  if (socks_.size() >= kMaxBrowsers) return "too many browsers on this voice session";
  socks_.push_back(ws);
  return std::nullopt;
}

// Only queues the message, so the caller does not wait on the audio pipe. One queue serves all
// browsers and keeps their messages in order of arrival; after in_stop_ messages are dropped.
void liveSession::receive(const std::shared_ptr<http::WebSocket>& ws, std::string msg, http::WebSocket::Kind kind) {
  {
    std::lock_guard lock(in_mu_);
    if (!in_stop_) {
      inbox_.push_back({ws, std::move(msg), kind});
      in_cv_.notify_all();
      return;
    }
  }
}

void liveSession::left(const http::WebSocket* ws) {
  bool none;
  {
    std::lock_guard lock(sock_mu_);
    std::erase_if(socks_, [ws](const auto& s) { return s.get() == ws; });
    none = socks_.empty();
  }
  // Called after sock_mu_ is released, so the two mutexes are not held together. When the
  // supervisor has already emptied the list, this finds a reason set and changes nothing.
  if (none) requestEnd("closed");
}

// The first caller wins: later reasons, failures and deadlines are ignored and get false. A stage
// that fails while a stopped session drains therefore does not turn it into a failed one.
bool liveSession::requestEnd(std::string reason, std::string failure, std::optional<Clock::time_point> deadline) {
  std::lock_guard lock(end_mu_);
  if (reason_) return false;
  reason_ = std::move(reason);
  failure_ = std::move(failure);
  if (deadline) deadline_ = deadline;
  end_cv_.notify_all();
  return true;
}

void liveSession::waitEnded(const Context& ctx) {
  // Registered before end_mu_ is taken, because the callback locks it. Taking and releasing the
  // mutex before the notify keeps a cancel from slipping in between the waiter's check and its
  // sleep, where the wakeup would be lost.
  CancelRegistration reg = ctx.OnCancel([this](const Error&) {
    { std::lock_guard lock(end_mu_); }
    end_cv_.notify_all();
  });
  std::unique_lock lock(end_mu_);
  end_cv_.wait(lock, [&] { return ended_ || ctx.Done(); });
}

// Joining the supervisor is enough, since it joins the intake and the stages itself.
void liveSession::joinThreads() {
  if (supervisor_.joinable()) supervisor_.join();
}

// The text is encoded once and the list copied under the lock, so sending does not hold up join
// and left, and the copied pointers keep the sockets alive meanwhile.
void liveSession::Broadcast(const json::Value& v) {
  const std::string text = Encoded(v);
  std::vector<std::shared_ptr<http::WebSocket>> to;
  {
    std::lock_guard lock(sock_mu_);
    to = socks_;
  }
  // A browser that cannot keep up is closed by its socket's queue limit.
  for (const auto& ws : to) ws->Send(text, http::WebSocket::Kind::kText);
}

void liveSession::Fail(const Error& err) {
  if (requestEnd("failed", err.message())) {
    logging::Warn("voice session failed", {{"session", row_.ID}, logging::Err(err)});
  }
}

void liveSession::Stage(const std::function<void()>& fn) {
  fn();
  std::lock_guard lock(end_mu_);
  --running_;
  end_cv_.notify_all();
}

// Audio and Control run on this thread, and the supervisor reads spooled_ only after joining it,
// so the counters and paused_ are used without a lock.
void liveSession::Intake() {
  for (;;) {
    Inbound in;
    {
      std::unique_lock lock(in_mu_);
      in_cv_.wait(lock, [&] { return in_stop_ || !inbox_.empty(); });
      // A stop wins over messages still queued; the supervisor discards those.
      if (in_stop_) return;
      in = std::move(inbox_.front());
      inbox_.pop_front();
    }
    if (in.kind == http::WebSocket::Kind::kText) {
      Control(*in.ws, in.msg);
    } else if (in.msg.size() % 2 != 0) {
      in.ws->Send(Encoded(ErrorMessage("audio must be 16-bit samples (an even number of bytes)")),
                  http::WebSocket::Kind::kText);
    } else if (!in.msg.empty() && !paused_) {
      Audio(std::move(in.msg));
    }
    // Resume comes after the message is handled, also when it was refused or ignored.
    in.ws->Resume();
  }
}

void liveSession::Control(http::WebSocket& ws, std::string_view msg) {
  std::string type;
  // Anything that is not an object with a text "type" leaves type empty and gets the error reply
  // at the end.
  if (auto v = json::Parse(msg); v && v->is_object()) {
    if (auto t = v->Get("type").as_string()) type = std::string(*t);
  }
  if (type == "pause") {
    // A repeated pause is ignored, so one pause sends one gap. The gap travels in the audio pipe
    // behind the audio before it, and Uplink turns it into a Commit at that place.
    if (paused_) return;
    paused_ = true;
    relayAudio(ctx_, audio_, {.Kind = "gap", .StartMs = MsOf(relayed_, row_.AudioSampleRate)}, row_.ID);
  } else if (type == "resume") {
    paused_ = false;
  } else if (type == "stop") {
    requestEnd("stopped");
  } else {
    ws.Send(Encoded(ErrorMessage("unknown control message; expected pause, resume or stop")),
            http::WebSocket::Kind::kText);
  }
}

// Positions count relayed audio, not time passed: after 32000 bytes at 16000 Hz the next frame
// starts at 1000 ms, even if a minute of pause lies between.
void liveSession::Audio(std::string pcm) {
  // Taken now, because pcm is moved into the frame before relayed_ is raised.
  const int64_t n = static_cast<int64_t>(pcm.size());
  // Kept before it is relayed, so that the recording holds all the
  // transcription heard.
  std::string_view keep = pcm;
  if (!spool_failed_ && !WriteAll(keep)) {
    spool_failed_ = true;
    Fail(Errorf("voice recording {}: {}", spool_path_, std::strerror(errno)));
    return;
  }
  spooled_ += n;
  relayAudio(ctx_, audio_, {.Kind = "audio", .PCM = std::move(pcm), .StartMs = MsOf(relayed_, row_.AudioSampleRate)},
             row_.ID);
  relayed_ += n;
}

void liveSession::Uplink() {
  for (;;) {
    auto f = audio_.Next(ctx_);
    if (!f) {
      if (Is(f.error(), ErrEOF)) {
        // The end of the audio closes only the sending side; Downlink goes on reading what the
        // transcription still returns.
        if (Error e = tr_->Finish(ctx_); e && !ctx_.Done()) Fail(e);
      }
      return;
    }
    Error e = f->Kind == "gap" ? tr_->Commit(ctx_) : tr_->Append(ctx_, f->PCM);
    if (e) {
      // Once ctx_ is canceled, errors come from the teardown and are no failure of the session.
      // The pipe is closed because nobody reads it any more and Intake could otherwise wait on it.
      if (!ctx_.Done()) Fail(e);
      audio_.Close();
      return;
    }
  }
}

void liveSession::Downlink() {
  for (;;) {
    auto ev = tr_->Next(ctx_);
    if (!ev) {
      if (Is(ev.error(), ErrEOF)) {
        transcript_.CloseSend();
      } else {
        transcript_.CloseSend(ev.error());
        if (!ctx_.Done()) Fail(ev.error());
      }
      return;
    }
    if (ev->Kind == "partial") {
      transcript_.Offer(std::move(*ev));  // a preview: dropped when the pipeline is behind
    } else if (Error e = transcript_.Send(ctx_, std::move(*ev))) {
      transcript_.CloseSend(e);
      return;
    }
  }
}

// Partials go to the browsers only. Final text is stored first, then shown, then sent on, so
// browsers and the agent get the id and sequence number of a stored row.
void liveSession::Pipeline() {
  for (;;) {
    auto ev = transcript_.Next(ctx_);
    if (!ev) {
      // ErrEOF is a clean end and becomes an empty Error; anything else is handed to the next
      // stage. The later stages do the same.
      segments_.CloseSend(Is(ev.error(), ErrEOF) ? Error() : ev.error());
      return;
    }
    if (ev->Kind == "partial") {
      Broadcast(json::Object{{"type", "transcript.partial"},
                             {"text", ev->Text},
                             {"audioStartMs", ev->AudioStartMs},
                             {"audioEndMs", ev->AudioEndMs}});
      continue;
    }
    if (TrimSpace(ev->Text).empty()) continue;
    // Detached from ctx_, so text already received is still stored while the session is torn down,
    // within kEndLimit.
    auto [sctx, scancel] = WithTimeout(WithoutCancel(ctx_), kEndLimit);
    auto row = srv_.store().AppendSegment(sctx, row_.ID, ev->AudioStartMs, ev->AudioEndMs, ev->Text);
    scancel();
    if (!row) {
      Fail(row.error());
      segments_.CloseSend(row.error());
      return;
    }
    Segment sg{.ID = row->ID,
               .Seq = row->Seq,
               .Text = row->Text,
               .AudioStartMs = row->AudioStartMs,
               .AudioEndMs = row->AudioEndMs,
               .CreatedAt = row->CreatedAt};
    Broadcast(json::Object{{"type", "transcript.final"},
                           {"segment", json::Object{{"id", sg.ID},
                                                    {"seq", sg.Seq},
                                                    {"text", sg.Text},
                                                    {"audioStartMs", sg.AudioStartMs},
                                                    {"audioEndMs", sg.AudioEndMs}}}});
    if (TrimSpace(sg.Text).empty()) continue;
    if (Error e = segments_.Send(ctx_, std::move(sg))) {
      segments_.CloseSend(e);
      return;
    }
  }
}

// Joins segments into blocks. A block closes when no segment has arrived for kBlockGap, or when
// the audio itself shows such a gap between two segments, which matters when the transcription
// delivers late and in a rush.
void liveSession::Sequencer() {
  Block open;
  Clock::time_point last{};
  // Returns false only when the send fails; with nothing open there is nothing to send and the
  // answer is true.
  auto flush = [&]() -> bool {
    if (open.Segments.empty()) return true;
    Block b = std::move(open);
    open = Block{};
    return !blocks_.Send(ctx_, std::move(b));
  };
  for (;;) {
    // A placeholder: both branches below overwrite it.
    Result<Segment> sg = ErrEOF;
    if (open.Segments.empty()) {
      sg = segments_.Next(ctx_);
    } else {
      // The limit runs from the arrival of the last segment. With no block open, the branch above
      // waits without one.
      auto [wctx, wcancel] = WithDeadline(ctx_, last + kBlockGap);
      sg = segments_.Next(wctx);
      wcancel();
      // Running out of wctx while ctx_ is still live is just the pause that closes the block, so
      // the loop goes on; other errors fall through to the end below.
      if (!sg && !ctx_.Done() && (Is(sg.error(), ErrDeadlineExceeded) || Is(sg.error(), ErrCanceled))) {
        if (!flush()) break;
        continue;
      }
    }
    if (!sg) {
      Error err = Is(sg.error(), ErrEOF) ? Error() : sg.error();
      // The last block is not lost at the end: it is sent before the pipe closes, unless the
      // session is already canceled.
      if (!ctx_.Done()) flush();
      blocks_.CloseSend(err);
      return;
    }
    // Audio times are in milliseconds, so kBlockGap has to be too. With a gap of 2000, a block
    // ending at 5000 is closed by a segment starting at 7000 but takes in one starting at 6999.
    if (!open.Segments.empty() && sg->AudioStartMs - open.Segments.back().AudioEndMs >= kBlockGap.count()) {
      if (!flush()) break;
    }
    if (!open.Text.empty()) open.Text += " ";
    open.Text += sg->Text;
    open.Segments.push_back(std::move(*sg));
    last = Clock::now();
  }
  blocks_.CloseSend(ctx_.Err());
}

void liveSession::Consumer() {
  for (;;) {
    auto b = blocks_.Next(ctx_);
    if (!b) {
      agents_.CloseSend(Is(b.error(), ErrEOF) ? Error() : b.error());
      return;
    }
    if (Error e = agents_.Send(ctx_, std::move(*b))) {
      agents_.CloseSend(e);
      return;
    }
  }
}

// One agent lives as long as this thread, so turns run one after another and share its kept
// blocks. A turn's error is logged and shown to the browsers but does not end the session.
void liveSession::Agent() {
  const auto& client = srv_.config().Agent;
  std::optional<agent> a;
  if (client) {
    a.emplace(*client, *sess_, [this](const Error& e) {
      logging::Warn("voice agent turn failed", {{"session", row_.ID}, logging::Err(e)});
      Broadcast(ErrorMessage(e.message()));
    });
  }
  for (;;) {
    auto b = agents_.Next(ctx_);
    if (!b) return;
    // Without a client the blocks are still read and dropped, so the stages before do not back up
    // and transcription works without an agent.
    if (a) a->turn(ctx_, *b);
  }
}

void liveSession::Supervise() {
  std::string reason, failure;
  {
    std::unique_lock lock(end_mu_);
    // The token's wall-clock expiry becomes a point on Clock. One already past ends the session at
    // once as "expired", unless another reason was set first.
    const auto expires = Clock::now() + std::chrono::duration_cast<Clock::duration>(row_.TokenExpiresAt - Now());
    if (!end_cv_.wait_until(lock, expires, [&] { return reason_.has_value(); })) reason_ = "expired";
    // The pipeline finishes its work, within the limit and the stopper's
    // time.
    auto until = Clock::now() + kDrainLimit;
    // The stopper's deadline can shorten the drain but not extend it.
    if (deadline_ && *deadline_ < until) until = *deadline_;
    lock.unlock();
    // Closing the send side lets the end run down the chain: Uplink finishes the transcription,
    // Downlink reads its end, and each later stage closes the next pipe. end_mu_ is free
    // meanwhile, since a finishing stage needs it.
    audio_.CloseSend();
    lock.lock();
    end_cv_.wait_until(lock, until, [&] { return running_ == 0; });
    reason = *reason_;
    failure = failure_;
  }
  // Whatever is left is torn down.
  cancel_();
  audio_.Close();
  transcript_.Close();
  segments_.Close();
  blocks_.Close();
  agents_.Close();
  tr_->Close();
  // Messages the intake did not take hold their sockets: those go now,
  // while the transport is surely still there.
  std::deque<Inbound> untaken;
  {
    std::lock_guard lock(in_mu_);
    // Set under the same lock as the swap, so receive cannot queue anything afterwards. The
    // sockets are released below, outside the lock.
    in_stop_ = true;
    untaken.swap(inbox_);
  }
  in_cv_.notify_all();
  untaken.clear();
  intake_.join();
  for (auto& t : stages_) t.join();
  {
    std::lock_guard lock(end_mu_);
    failure = failure_;
    if (!failure.empty()) reason = "failed";
  }

  // ctx_ is canceled by now, so the closing work gets a fresh context; its one limit covers both
  // storing the recording and ending the row.
  auto [ectx, ecancel] = WithTimeout(Context::Background(), kEndLimit);
  std::optional<std::string> blob_id = StoreRecording(ectx);
  {
    // A recording that could not be stored fails the session too.
    std::lock_guard lock(end_mu_);
    failure = failure_;
    if (!failure.empty()) reason = "failed";
  }
  const std::string status = reason == "failed" ? "failed" : "completed";
  // The error goes out before "session.ended", and both before the sockets are closed.
  if (status == "failed") Broadcast(ErrorMessage(failure));
  json::Value done = Typed("session.ended");
  done.Set("status", status);
  done.Set("reason", reason);
  Broadcast(done);
  {
    std::vector<std::shared_ptr<http::WebSocket>> socks;
    {
      std::lock_guard lock(sock_mu_);
      socks.swap(socks_);
    }
    // 1000 is WebSocket's normal closure and 1011 its internal error.
    for (const auto& ws : socks) ws->Close(status == "failed" ? 1011 : 1000, "session ended");
  }

  if (Error e = srv_.store().EndSession(ectx, row_.ID, status, blob_id)) {
    logging::Error("voice session not ended", {{"session", row_.ID}, logging::Err(e)});
  }
  ecancel();
  logging::Info("voice session ended", {{"session", row_.ID}, {"status", status}, {"reason", reason}});
  // From here on the owner may take the server and the transport down:
  // the session holds no socket any more, and the server waits for this
  // thread before it goes.
  srv_.detach(row_.ID);
  srv_.ended(row_.ID);
  {
    std::lock_guard lock(end_mu_);
    // Set last, so waitEnded returns only after the row was dealt with and the session detached.
    // The thread's own self keeps the object alive for the notify.
    ended_ = true;
  }
  end_cv_.notify_all();
}

// Puts the header in place, uploads the file and returns the blob's id. On an error it returns
// nullopt and sets failure_ directly, because requestEnd would ignore it now that a reason exists.
std::optional<std::string> liveSession::StoreRecording(const Context& ctx) {
  std::optional<std::string> id;
  if (spool_fd_ < 0) return id;
  Error err;
  if (spool_failed_) {
    err = Error::New("the recording could not be written");
  } else if (!srv_.blobs()) {
    err = Error::New("no blob store");
  } else {
    const std::string header = WavHeader(row_.AudioSampleRate, static_cast<uint64_t>(spooled_));
    // pwrite at offset 0 fills the room left by start(). The header has to be in the file before
    // PutFile reads it by its path.
    if (::pwrite(spool_fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()) ||
        ::fsync(spool_fd_) != 0) {
      err = Errorf("voice recording {}: {}", spool_path_, std::strerror(errno));
    } else if (auto put = srv_.blobs()->PutFile(ctx, spool_path_); !put) {
      err = put.error();
    } else if (auto row = srv_.store().EnsureBlob(ctx, put->key, put->size, "audio/wav"); !row) {
      err = row.error();
    } else {
      id = *row;
    }
  }
  if (err) {
    logging::Error("voice recording not stored", {{"session", row_.ID}, logging::Err(err)});
    std::lock_guard lock(end_mu_);
    // An earlier failure is kept, since it is what ended the session.
    if (failure_.empty()) failure_ = "the recording could not be stored";
  }
  // The spool file goes whether or not the upload worked.
  DropSpool();
  return id;
}

// write may take only part of the data, so the rest is tried again, as is a call interrupted by a
// signal. On false, part of the data may already be in the file.
bool liveSession::WriteAll(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(spool_fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void liveSession::DropSpool() {
  if (spool_fd_ >= 0) ::close(spool_fd_);
  // Marks the descriptor as closed, so the destructor does not close the number again after it may
  // have been reused.
  spool_fd_ = -1;
  if (!spool_path_.empty()) ::unlink(spool_path_.c_str());
}

}  // namespace daze::voiceagent
