// The voice socket on the root router, and the voice core's transcription
// over the realtime client of the transport.
#pragma once

#include <memory>

#include "domains/voice/voiceagent/voiceagent.h"
#include "net/realtime/realtime.h"
#include "net/router/router.h"

namespace daze::cmd {

// A live session's transcription as the voice core sees it.
class realtimeTranscription : public voiceagent::Transcription {
 public:
  explicit realtimeTranscription(std::unique_ptr<realtime::RealtimeTranscription> c) : c_(std::move(c)) {}
  Error Append(const Context& ctx, std::string_view pcm) override { return c_->Append(ctx, pcm); }
  Error Commit(const Context& ctx) override { return c_->Commit(ctx); }
  Error Finish(const Context& ctx) override { return c_->Finish(ctx); }
  Result<voiceagent::TranscriptEvent> Next(const Context& ctx) override {
    auto ev = c_->Next(ctx);
    if (!ev) return ev.error();
    return voiceagent::TranscriptEvent{
        .Kind = ev->Kind, .Text = ev->Text, .AudioStartMs = ev->AudioStartMs, .AudioEndMs = ev->AudioEndMs};
  }
  void Close() override { c_->Close(); }

 private:
  std::unique_ptr<realtime::RealtimeTranscription> c_;
};

// The voice core's Transcribe setting: a realtime connection per session.
inline voiceagent::Transcriber RealtimeTranscriber() {
  return [](const Context& ctx,
            const voiceagent::TranscriptionSetup& s) -> Result<std::shared_ptr<voiceagent::Transcription>> {
    auto c = realtime::RealtimeTranscription::Connect(
        ctx, {.BaseURL = s.BaseURL, .APIKey = s.APIKey, .Model = s.Model, .Language = s.Language,
              .SampleRate = s.SampleRate});
    if (!c) return c.error();
    return std::shared_ptr<voiceagent::Transcription>(std::make_shared<realtimeTranscription>(std::move(*c)));
  };
}

// "/voice/{session}" on the root router, only when there is a voice core;
// without one the path falls to the web application.
void mountVoice(router::Router& root, voiceagent::Server* voice);

}  // namespace daze::cmd
