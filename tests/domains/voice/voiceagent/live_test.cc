// Live sessions through the real socket, the realtime client and the offline
// transcription and model services: attach, audio to transcript, segments,
// blocks and actions, the recording, stop, shutdown and the failures.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <thread>

#include "cmd/daze/voice.h"
#include "net/realtime/realtime.h"
#include "net/httpserver/requestlog.h"
#include "net/httpserver/server.h"
#include "net/router/router.h"
#include "testlib/fdtest.h"
#include "testlib/logcapture.h"
#include "testlib/pcm.h"
#include "testlib/realtimefake/realtimefake.h"
#include "testlib/wait.h"
#include "testlib/wsclient.h"
#include "voice_fixture.h"

namespace daze::voiceagent::testing {
namespace {

using realtimefake::Reply;

constexpr int64_t kRate = 24000;
constexpr size_t kFrameBytes = kRate / 50 * 2;  // 20 ms

using testwait::Eventually;

std::vector<std::string> Frames(int ms, bool silent = false) { return pcm::Frames(ms, kRate, silent); }

uint32_t U32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}
uint16_t U16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

// A browser: the socket and the JSON pushes it read.
struct Browser {
  Browser(int port, const std::string& target) : c(port, target) {}
  // Reads pushes until one of the type (kept with the rest); false when
  // the socket ended first.
  bool Until(std::string_view type) {
    for (;;) {
      auto f = c.Next();
      if (f.op < 0 || f.op == 8) {
        closed = true;
        close_code = f.op == 8 && f.payload.size() >= 2
                         ? (static_cast<uint8_t>(f.payload[0]) << 8) | static_cast<uint8_t>(f.payload[1])
                         : 0;
        return false;
      }
      if (f.op != 1) continue;
      auto v = json::Parse(f.payload);
      if (!v) continue;
      pushes.push_back(*v);
      const std::string* t = v->Get("type").as_string();
      if (t && *t == type) return true;
    }
  }
  std::vector<std::string> Types() const {
    std::vector<std::string> out;
    for (const auto& p : pushes) out.push_back(*p.Get("type").as_string());
    return out;
  }
  std::vector<json::Value> Of(std::string_view type) const {
    std::vector<json::Value> out;
    for (const auto& p : pushes) {
      if (*p.Get("type").as_string() == type) out.push_back(p);
    }
    return out;
  }
  wstest::Client c;
  std::vector<json::Value> pushes;
  bool closed = false;
  int close_code = 0;
};

class LiveSocketTest : public VoiceTest {
 protected:
  void SetUp() override {
    VoiceTest::SetUp();
    if (HasFatalFailure()) return;
    dir_ = std::filesystem::temp_directory_path() / ("voice-live-" + ids::New());
    std::filesystem::create_directories(dir_ / "blobs");
    std::filesystem::create_directories(dir_ / "spool");
    auto svc = realtimefake::Service::Start("k");
    ASSERT_TRUE(svc.ok()) << svc.error().message();
    rt_ = std::move(*svc);
    Build({});
  }
  void TearDown() override {
    if (http_) {
      if (voice_) (void)voice_->Shutdown(Context::Background());
      auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
      (void)http_->Shutdown(ctx);
      cancel();
    }
    voice_.reset();
    http_.reset();
    rt_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    VoiceTest::TearDown();
  }

  // The voice server and its socket on a local HTTP server.
  void Build(Config cfg) {
    if (http_) {
      (void)voice_->Shutdown(Context::Background());
      (void)http_->Shutdown(Context::Background());
    }
    cfg.APIKey = "k";
    cfg.Agent = client_;
    if (cfg.BaseURL.empty()) cfg.BaseURL = rt_->BaseURL();
    if (cfg.AudioDir.empty()) cfg.AudioDir = (dir_ / "spool").string();
    cfg.Language = "de";
    cfg.Transcribe = cmd::RealtimeTranscriber();
    if (!cfg.Enabled) {
      cfg.Enabled = [knobs = knobs_](const Context&, std::string_view) {
        return knobs->enabled ? Error() : ErrSwitchedOff;
      };
    }
    voice_ = New(std::move(cfg), store_, blob::Store::New((dir_ / "blobs").string()),
                 [this](const Context&, const SessionRef& ref) -> Result<std::shared_ptr<ToolSet>> {
                   return std::shared_ptr<ToolSet>(std::make_shared<UndoableCounterTools>(*pool_, knobs_, ref));
                 });
    router_ = std::make_unique<router::Router>();
    router_->MustHandle("GET /voice/{session}", voice_->Handler());
    // Behind the request log, as in the daemon.
    auto srv = httpserver::Server::Listen(
        {.listen = {"127.0.0.1:0"}},
        httpserver::RequestLog([r = router_.get()](http::ResponseWriter& w, http::Request& req) { r->Serve(w, req); }));
    ASSERT_TRUE(srv.ok()) << srv.error().message();
    http_ = std::move(*srv);
    http_->Start();
    const std::string addr = http_->Addresses().front();
    port_ = std::atoi(addr.substr(addr.rfind(':') + 1).c_str());
  }

  Handle Create() {
    auto h = voice_->Create(ctx_, {.Scope = "protocol", .SampleRate = kRate});
    EXPECT_TRUE(h.ok()) << h.error().message();
    return h.ok() ? *h : Handle{};
  }
  std::unique_ptr<Browser> Open(const Handle& h, const std::string& token = "") {
    return std::make_unique<Browser>(port_, h.WSPath + "?token=" + (token.empty() ? h.Token : token));
  }
  // A browser on a session that is live once it returns.
  std::unique_ptr<Browser> OpenLive(const Handle& h) {
    auto b = Open(h);
    EXPECT_EQ(b->c.Answer(), "101");
    EXPECT_TRUE(Eventually([&] { return voice_->live(h.Session.ID) != nullptr; }));
    return b;
  }
  voiceagent::sql::VoiceSession Row(const std::string& id) {
    auto r = store_->Session(ctx_, id);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : voiceagent::sql::VoiceSession{};
  }
  // The stored recording of a session.
  std::string Recording(const voiceagent::sql::VoiceSession& s) {
    if (!s.AudioBlobID) return "";
    std::string sha = Scalar("SELECT sha256 FROM blob WHERE id = '" + *s.AudioBlobID + "'");
    auto r = blob::Store::New((dir_ / "blobs").string()).Open(ctx_, sha);
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return "";
    auto all = r->ReadAll();
    return all.ok() ? *all : "";
  }
  void Stream(Browser& b, const std::vector<std::string>& frames) {
    for (const auto& f : frames) b.c.Send(f);
  }

  std::filesystem::path dir_;
  std::unique_ptr<realtimefake::Service> rt_;
  std::unique_ptr<Server> voice_;
  std::unique_ptr<router::Router> router_;
  std::unique_ptr<httpserver::Server> http_;
  int port_ = 0;
};

// Two browsers on one session: 3 s of speech, a pause, 1 s more, and the
// stop. Both see the partials, the two finals, the one action and the end;
// the segments are numbered from 0 with their places in the audio, and the
// recording holds exactly the audio received.
TEST_F(LiveSocketTest, StreamsTranscribesActsAndStoresTheRecording) {
  rt_->Script({.Deltas = {"raise the", " counter"}, .Final = "raise the counter by two"});
  rt_->Script({.Deltas = {"that is"}, .Final = "that is all"});
  model_->Script(llmfake::Answer::Tools({{"call_1", "raise", R"({"by":2})"}}));
  for (int i = 0; i < 3; ++i) model_->Script(llmfake::Answer::Say("noted"));

  testlib::LogCapture log;
  Handle h = Create();
  auto a = OpenLive(h);
  auto b = OpenLive(h);
  EXPECT_EQ(voice_->liveCount(), 1u);

  Stream(*a, Frames(3000));
  a->c.SendText(R"({"type":"pause"})");
  a->c.SendText(R"({"type":"resume"})");
  Stream(*a, Frames(1000, true));
  const int64_t sent = 4000 / 20 * static_cast<int64_t>(kFrameBytes);
  ASSERT_TRUE(Eventually([&] { return rt_->Bytes() == sent; })) << rt_->Bytes();
  ASSERT_TRUE(a->Until("action"));

  ASSERT_FALSE(voice_->Stop(ctx_, h.Session.ID));
  for (Browser* br : {a.get(), b.get()}) {
    ASSERT_TRUE(br->Until("session.ended"));
    auto finals = br->Of("transcript.final");
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_EQ(*finals[0].Get("segment").Get("text").as_string(), "raise the counter by two");
    EXPECT_EQ(*finals[1].Get("segment").Get("text").as_string(), "that is all");
    EXPECT_FALSE(br->Of("transcript.partial").empty());
    auto actions = br->Of("action");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(*actions[0].Get("action").Get("tool").as_string(), "raise");
    EXPECT_EQ(*br->pushes.back().Get("status").as_string(), "completed");
    EXPECT_TRUE(br->Of("error").empty());
  }
  EXPECT_EQ(Counter(), 2);

  auto segs = store_->Segments(ctx_, h.Session.ID);
  ASSERT_TRUE(segs.ok());
  ASSERT_EQ(segs->size(), 2u);
  EXPECT_EQ((*segs)[0].Seq, 0);
  EXPECT_EQ((*segs)[0].AudioStartMs, 0);
  EXPECT_EQ((*segs)[0].AudioEndMs, 3000);
  EXPECT_EQ((*segs)[1].Seq, 1);
  EXPECT_EQ((*segs)[1].AudioStartMs, 3000);
  EXPECT_EQ((*segs)[1].AudioEndMs, 4000);

  voiceagent::sql::VoiceSession row = Row(h.Session.ID);
  EXPECT_EQ(row.Status, "completed");
  EXPECT_TRUE(row.EndedAt.has_value());
  std::string wav = Recording(row);
  ASSERT_EQ(wav.size(), kWavHeaderSize + static_cast<size_t>(sent));
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(U32(wav, 4), 36 + sent);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(U16(wav, 20), 1);  // PCM
  EXPECT_EQ(U16(wav, 22), 1);  // mono
  EXPECT_EQ(U32(wav, 24), kRate);
  EXPECT_EQ(U16(wav, 34), 16);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(U32(wav, 40), sent);
  EXPECT_EQ(Frames(3000)[0], wav.substr(kWavHeaderSize, kFrameBytes));
  EXPECT_EQ(Scalar("SELECT content_type FROM blob WHERE id = '" + *row.AudioBlobID + "'"), "audio/wav");
  // The spool is gone, and the row never held the token.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "spool"));
  EXPECT_EQ(Scalar("SELECT count(*) FROM voice_session WHERE row_to_json(voice_session)::text LIKE '%" + h.Token +
                   "%'"),
            "0");

  // The request log names the socket's path, once the socket has ended, but
  // not its token.
  a.reset();
  b.reset();
  EXPECT_TRUE(Eventually([&] { return log.Text().find(h.WSPath) != std::string::npos; })) << log.Text();
  EXPECT_EQ(log.Text().find(h.Token), std::string::npos);

  // The set-up the service got.
  auto setups = rt_->Setups();
  ASSERT_EQ(setups.size(), 1u);
  const json::Value& s = setups[0].Get("session");
  EXPECT_EQ(*s.Get("input_audio_format").as_string(), "pcm16");
  EXPECT_EQ(*s.Get("input_audio_sample_rate").as_int64(), kRate);
  EXPECT_EQ(*s.Get("input_audio_transcription").Get("model").as_string(), "gpt-live-transcribe");
  EXPECT_EQ(*s.Get("input_audio_transcription").Get("language").as_string(), "de");

  // A second stop finds the session ended and leaves it.
  EXPECT_FALSE(voice_->Stop(ctx_, h.Session.ID));
  EXPECT_EQ(Row(h.Session.ID), row);
}

TEST_F(LiveSocketTest, AttachIsRefusedBeforeTheUpgrade) {
  Handle h = Create();
  Handle other = Create();
  Handle expired = Create();
  Exec("UPDATE voice_session SET token_expires_at = now() - interval '1 minute' WHERE id = '" + expired.Session.ID +
       "'");
  struct Case {
    std::string name;
    std::string path;
    bool disabled;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"unknown token", h.WSPath + "?token=nope", false, "401|unauthorized"},
      {"no token", h.WSPath, false, "401|unauthorized"},
      {"token of another session", h.WSPath + "?token=" + other.Token, false, "401|unauthorized"},
      {"expired token", expired.WSPath + "?token=" + expired.Token, false, "401|unauthorized"},
      {"scope not enabled", h.WSPath + "?token=" + h.Token, true, "403|" + std::string(kNotAvailable)},
  };
  for (const Case& tc : cases) {
    knobs_->enabled = !tc.disabled;
    wstest::Client c(port_, tc.path);
    EXPECT_EQ(c.Answer(), tc.answer) << tc.name;
  }
  EXPECT_EQ(voice_->liveCount(), 0u);
  EXPECT_EQ(rt_->Setups().size(), 0u);
}

// Bad messages get an "error" push and the socket stays; a message over the
// limit ends the socket with 1009.
TEST_F(LiveSocketTest, BadMessagesAreAnsweredAndTooBigOnesEndTheSocket) {
  Handle h = Create();
  auto a = Open(h);
  ASSERT_EQ(a->c.Answer(), "101");
  auto b = Open(h);  // keeps the session live when `a` goes
  ASSERT_EQ(b->c.Answer(), "101");
  struct Case {
    bool text;
    std::string payload;
  };
  const Case cases[] = {{true, R"({"type":"rewind"})"}, {true, "not json"}, {false, std::string(3, '\x01')}};
  for (const Case& tc : cases) {
    if (tc.text) a->c.SendText(tc.payload);
    else a->c.Send(tc.payload);
    ASSERT_TRUE(a->Until("error")) << tc.payload;
  }
  a->c.Send(std::string(kMaxSocketMessage + 1, '\0'));
  EXPECT_FALSE(a->Until("never"));
  EXPECT_EQ(a->close_code, 1009);
  EXPECT_EQ(voice_->liveCount(), 1u);
  EXPECT_EQ(Row(h.Session.ID).Status, "recording");
}

// A failed transcription or a service that goes away ends the session
// "failed" with an "error" push, and keeps the recording made so far.
TEST_F(LiveSocketTest, TranscriptionFailureEndsTheSessionFailed) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "service closes" : "transcription failed");
    if (!close) rt_->Script({.Failure = "the audio could not be decoded"});
    Handle h = Create();
    const int64_t before = rt_->Bytes();
    auto a = OpenLive(h);
    Stream(*a, Frames(400));
    ASSERT_TRUE(Eventually([&] { return rt_->Bytes() > before; }));
    if (close) rt_->CloseAll();
    else a->c.SendText(R"({"type":"pause"})");
    ASSERT_TRUE(a->Until("session.ended"));
    EXPECT_FALSE(a->Of("error").empty());
    EXPECT_EQ(*a->pushes.back().Get("status").as_string(), "failed");
    ASSERT_TRUE(Eventually([&] { return voice_->liveCount() == 0; }));
    voiceagent::sql::VoiceSession row = Row(h.Session.ID);
    EXPECT_EQ(row.Status, "failed");
    EXPECT_GT(Recording(row).size(), kWavHeaderSize);
  }
}

// The session ends once whichever way: the last socket closing, a browser's
// "stop", shutdown; a stop of a session that is not live ends a "recording"
// row without a recording and leaves an ended one.
TEST_F(LiveSocketTest, SessionEndsOnceWhicheverWay) {
  {
    Handle h = Create();
    { auto a = OpenLive(h); }
    ASSERT_TRUE(Eventually([&] { return Row(h.Session.ID).Status == "completed"; }));
    // The row is stamped before the live entry is let go.
    EXPECT_TRUE(Eventually([&] { return voice_->liveCount() == 0; }));
  }
  {
    Handle h = Create();
    auto a = OpenLive(h);
    a->c.SendText(R"({"type":"stop"})");
    ASSERT_TRUE(a->Until("session.ended"));
    EXPECT_EQ(*a->pushes.back().Get("reason").as_string(), "stopped");
    ASSERT_TRUE(Eventually([&] { return Row(h.Session.ID).Status == "completed"; }));
    // The ended session takes no socket.
    auto again = Open(h);
    EXPECT_EQ(again->c.Answer(), "409|this voice session has ended");
  }
  {
    // Concurrent stops: one does the work, the other returns at once.
    Handle h = Create();
    auto a = OpenLive(h);
    std::thread other([&] { EXPECT_FALSE(voice_->Stop(ctx_, h.Session.ID)); });
    EXPECT_FALSE(voice_->Stop(ctx_, h.Session.ID));
    other.join();
    ASSERT_TRUE(a->Until("session.ended"));
    EXPECT_EQ(a->Of("session.ended").size(), 1u);
    ASSERT_TRUE(Eventually([&] { return Row(h.Session.ID).Status == "completed"; }));
  }
  {
    Handle h = Create();  // never live: as after a restart
    Handle ended = Create();
    Exec("UPDATE voice_session SET status = 'failed', ended_at = now() WHERE id = '" + ended.Session.ID + "'");
    voiceagent::sql::VoiceSession before = Row(ended.Session.ID);
    EXPECT_FALSE(voice_->Stop(ctx_, h.Session.ID));
    EXPECT_FALSE(voice_->Stop(ctx_, ended.Session.ID));
    voiceagent::sql::VoiceSession row = Row(h.Session.ID);
    EXPECT_EQ(row.Status, "completed");
    EXPECT_TRUE(row.EndedAt.has_value());
    EXPECT_FALSE(row.AudioBlobID.has_value());
    EXPECT_EQ(Row(ended.Session.ID), before);
    EXPECT_TRUE(voice_->Stop(ctx_, ids::New()));  // no such session
  }
  {
    // Shutdown stops every live session with the reason "stopped".
    Handle h1 = Create();
    Handle h2 = Create();
    auto a = OpenLive(h1);
    auto b = OpenLive(h2);
    Stream(*a, Frames(200));
    auto [down, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
    EXPECT_FALSE(voice_->Shutdown(down));
    cancel();
    EXPECT_EQ(voice_->liveCount(), 0u);
    for (auto* br : {a.get(), b.get()}) {
      ASSERT_TRUE(br->Until("session.ended"));
      EXPECT_EQ(*br->pushes.back().Get("reason").as_string(), "stopped");
    }
    EXPECT_EQ(Row(h1.Session.ID).Status, "completed");
    EXPECT_EQ(Row(h2.Session.ID).Status, "completed");
    auto late = Open(Create());
    EXPECT_EQ(late->c.Answer(), "503|shutting down");
  }
}

// A stalled transcription holds the browser back; once it reads again every
// frame arrives, in order and complete.
TEST_F(LiveSocketTest, StalledTranscriptionHoldsTheReaderWithoutLosingAudio) {
  Handle h = Create();
  auto a = OpenLive(h);
  // A stall holds the socket after the message it has just read: set up
  // first, or the stall would hold the set-up and no append would ever come.
  ASSERT_TRUE(Eventually([&] { return !rt_->Setups().empty(); }));
  rt_->Stall(true);
  // Far more than the pipes and the socket buffers hold together.
  std::thread sender([&] { Stream(*a, Frames(60000)); });
  const int64_t sent = 60000 / 20 * static_cast<int64_t>(kFrameBytes);
  ASSERT_TRUE(Eventually([&] { return rt_->Appends() > 0; }));
  rt_->Stall(false);
  sender.join();
  ASSERT_TRUE(Eventually([&] { return rt_->Bytes() == sent; })) << rt_->Bytes();
  EXPECT_FALSE(voice_->Stop(ctx_, h.Session.ID));
  EXPECT_EQ(Recording(Row(h.Session.ID)).size(), kWavHeaderSize + static_cast<size_t>(sent));
}

TEST(RealtimeURLTest, SchemesAndHosts) {
  struct Case {
    std::string base;
    std::string url;  // empty: refused
  };
  const Case cases[] = {
      {"https://api.example.com/v1", "wss://api.example.com:443/v1/realtime?intent=transcription"},
      {"https://api.example.com:8443/v1/", "wss://api.example.com:8443/v1/realtime?intent=transcription"},
      {"http://127.0.0.1:9000/v1", "ws://127.0.0.1:9000/v1/realtime?intent=transcription"},
      {"http://localhost:9000", "ws://localhost:9000/realtime?intent=transcription"},
      {"http://api.example.com/v1", ""},
      {"ftp://api.example.com/v1", ""},
      {"https:///v1", ""},
  };
  for (const Case& tc : cases) {
    auto u = realtime::RealtimeURL(tc.base);
    if (tc.url.empty()) {
      EXPECT_FALSE(u.ok()) << tc.base;
    } else {
      ASSERT_TRUE(u.ok()) << tc.base << ": " << u.error().message();
      EXPECT_EQ(*u, tc.url);
    }
  }
}

// A recording that cannot be written ends the session "failed" rather than
// storing a cut one as complete; so does one that cannot even be opened.
TEST_F(LiveSocketTest, RecordingThatCannotBeWrittenFailsTheSession) {
  {
    Handle h = Create();
    auto a = OpenLive(h);
    // Files of this process may not grow past 64 KiB for a moment.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64 << 10;
    ::setrlimit(RLIMIT_FSIZE, &small);
    Stream(*a, Frames(3000));
    const bool ended = a->Until("session.ended");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, SIG_DFL);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*a->pushes.back().Get("status").as_string(), "failed");
    ASSERT_TRUE(Eventually([&] { return Row(h.Session.ID).Status == "failed"; }));
    EXPECT_FALSE(Row(h.Session.ID).AudioBlobID.has_value());
  }
  {
    Build({.AudioDir = (dir_ / "missing" / "dir").string()});
    Handle h = Create();
    auto a = Open(h);
    ASSERT_EQ(a->c.Answer(), "101");
    EXPECT_FALSE(a->Until("never"));
    EXPECT_EQ(a->close_code, 1011);
    ASSERT_FALSE(a->Of("error").empty());
    EXPECT_EQ(Row(h.Session.ID).Status, "failed");
    EXPECT_EQ(voice_->liveCount(), 0u);
  }
}

// A live session ends when its token expires.
TEST_F(LiveSocketTest, SessionEndsWhenItsTokenExpires) {
  Build({.TokenTTL = std::chrono::seconds(3)});
  Handle h = Create();
  auto a = OpenLive(h);
  ASSERT_TRUE(a->Until("session.ended"));
  EXPECT_EQ(*a->pushes.back().Get("reason").as_string(), "expired");
  ASSERT_TRUE(Eventually([&] { return Row(h.Session.ID).Status == "completed"; }));
}

// One session takes a bounded number of browsers.
TEST_F(LiveSocketTest, BrowsersPerSessionAreBounded) {
  Handle h = Create();
  std::vector<std::unique_ptr<Browser>> all;
  for (size_t i = 0; i < kMaxBrowsers; ++i) {
    all.push_back(OpenLive(h));
    // Each one has joined before the next opens, so the extra one is the
    // one refused.
    ASSERT_TRUE(Eventually([&] { return voice_->browserCount(h.Session.ID) == i + 1; }));
  }
  auto extra = Open(h);
  ASSERT_EQ(extra->c.Answer(), "101");
  EXPECT_FALSE(extra->Until("never"));
  ASSERT_FALSE(extra->Of("error").empty());
  EXPECT_EQ(*extra->Of("error")[0].Get("message").as_string(), "too many browsers on this voice session");
  EXPECT_EQ(Row(h.Session.ID).Status, "recording");
}

// The client holds its reading while its events are not taken, and loses
// none of them: every delta and the final text arrive in order.
TEST_F(LiveSocketTest, RealtimeClientKeepsEveryEventWhileNotRead) {
  Reply many;
  for (int i = 0; i < 200; ++i) many.Deltas.push_back("w" + std::to_string(i) + " ");
  many.Final = "all of it";
  rt_->Script(many);
  auto c = realtime::RealtimeTranscription::Connect(
      ctx_, {.BaseURL = rt_->BaseURL(), .APIKey = "k", .Model = std::string(kTranscribeModel), .SampleRate = kRate});
  ASSERT_TRUE(c.ok()) << c.error().message();
  ASSERT_FALSE((*c)->Append(ctx_, std::string(kFrameBytes * 50, '\0')));
  ASSERT_FALSE((*c)->Finish(ctx_));
  ASSERT_TRUE(Eventually([&] { return rt_->Commits() == 1; }));
  std::string text;
  int partials = 0;
  for (;;) {
    auto ev = (*c)->Next(ctx_);
    if (!ev) {
      EXPECT_TRUE(Is(ev.error(), ErrEOF)) << ev.error().message();
      break;
    }
    EXPECT_EQ(ev->AudioStartMs, 0);
    EXPECT_EQ(ev->AudioEndMs, 1000);
    if (ev->Kind == "partial") {
      ++partials;
      text = ev->Text;
    } else {
      EXPECT_EQ(ev->Kind, "final");
      EXPECT_EQ(ev->Text, "all of it");
    }
  }
  EXPECT_EQ(partials, 200);
  EXPECT_EQ(text.substr(0, 6), "w0 w1 ");
  EXPECT_TRUE(text.ends_with("w199 "));
}

// No program this process starts inherits the realtime client's connection:
// its socket is close-on-exec.
TEST_F(LiveSocketTest, RealtimeConnectionIsCloseOnExec) {
  auto c = realtime::RealtimeTranscription::Connect(
      ctx_, {.BaseURL = rt_->BaseURL(), .APIKey = "k", .Model = std::string(kTranscribeModel), .SampleRate = kRate});
  ASSERT_TRUE(c.ok()) << c.error().message();
  const std::string url = rt_->BaseURL();
  const size_t colon = url.rfind(':');
  ASSERT_NE(colon, std::string::npos) << url;
  const int port = std::atoi(url.c_str() + colon + 1);
  const std::map<std::string, fdtest::TcpSocket> tcp = fdtest::TcpSockets();
  int client = 0;
  for (const auto& [fd, name] : fdtest::Open(::getpid())) {
    auto s = tcp.find(name);
    if (s == tcp.end() || s->second.listening || s->second.remote_port != port) continue;
    ++client;
    EXPECT_EQ(fdtest::CloseOnExec(::getpid(), fd), true) << "descriptor " << fd << " " << name;
  }
  EXPECT_EQ(client, 1);
}

TEST_F(LiveSocketTest, WrongKeyIsRefusedByTheService) {
  auto c = realtime::RealtimeTranscription::Connect(ctx_, {.BaseURL = rt_->BaseURL(), .APIKey = "wrong",
                                                             .Model = std::string(kTranscribeModel)});
  EXPECT_FALSE(c.ok());
  EXPECT_EQ(rt_->Refused(), 1);
}

}  // namespace
}  // namespace daze::voiceagent::testing
