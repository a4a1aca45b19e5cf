// A client of the realtime transcription service: one WebSocket per live
// voice session, over TLS ("https" base URLs become "wss"; plain "http" only
// to a loopback address, for tests).
//
//   auto c = realtime::RealtimeTranscription::Connect(ctx, {.BaseURL = "https://api.example/v1",
//                                                          .APIKey = key, .Model = "…", .SampleRate = 24000});
//   (*c)->Append(ctx, pcm);   // waits while the service takes nothing
//   (*c)->Commit(ctx);        // the text of what was appended since the last commit
//   (*c)->Next(ctx);          // partial and final text with its place in the audio
//   (*c)->Finish(ctx);        // commits the rest; Next ends with ErrEOF once all is answered
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::realtime {

struct RealtimeOptions {
  std::string BaseURL;
  std::string APIKey;
  std::string Model;
  std::string Language;
  int64_t SampleRate = 24000;
  // The largest message taken from the service.
  uint64_t MaxMessage = 1 << 20;
};

// What the service heard: "partial" text so far of a piece of audio, or its
// "final" text; positions in ms from the bytes appended.
struct RealtimeEvent {
  std::string Kind;
  std::string Text;
  int64_t AudioStartMs = 0;
  int64_t AudioEndMs = 0;
};

// "realtime transcription: …": the service refused, failed or went away.
extern const Error ErrRealtime;

class RealtimeTranscription {
 public:
  virtual ~RealtimeTranscription() = default;
  // Connects, and sets the session up: PCM16 at the rate, the model, the
  // language hint and turn detection by the service.
  static Result<std::unique_ptr<RealtimeTranscription>> Connect(const Context& ctx, const RealtimeOptions& o);

  virtual Error Append(const Context& ctx, std::string_view pcm) = 0;
  virtual Error Commit(const Context& ctx) = 0;
  virtual Error Finish(const Context& ctx) = 0;
  virtual Result<RealtimeEvent> Next(const Context& ctx) = 0;
  // Ends the connection; waiting calls return. Any thread, any number of times.
  virtual void Close() = 0;
};

// The socket URL of a base URL ("https://h/v1" -> "wss://h/v1/realtime?intent=transcription");
// an error for another scheme, or "http" to a host that is not loopback.
Result<std::string> RealtimeURL(std::string_view base_url);

}  // namespace daze::realtime
