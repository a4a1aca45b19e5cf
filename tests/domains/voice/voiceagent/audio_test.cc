// The socket's side of the audio pipe.
#include <gtest/gtest.h>

#include <string>

#include "domains/voice/voiceagent/voiceagent.h"
#include "testlib/logcapture.h"

namespace daze::voiceagent {
namespace {

// Runs relayAudio against a pipe that is open, ended or full, then checks the log for the warning
// and drains the pipe to count what got in. The ended context lets both the relay and the drain be
// tried without an open-ended wait.
Context EndedContext() {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  return ctx;
}

TEST(RelayAudio, AFrameThatCannotGoIsDroppedWithAWarning) {
  struct Case {
    const char* what;
    bool fill;
    bool end_first;
    bool cancel;
    bool warned;
  } cases[] = {
      {"open", false, false, false, false},
      {"ended", false, true, false, true},
      {"ended, context over", false, true, true, true},
      {"full, context over", true, false, true, false},
  };
  for (const Case& c : cases) {
    Pipe<AudioFrame> audio(kAudioPipe);
    // Counts the filler frames accepted before Offer refuses one, so the test needs no fixed
    // capacity.
    size_t queued = 0;
    while (c.fill && audio.Offer({.Kind = "gap"})) ++queued;
    if (c.end_first) audio.CloseSend();
    testlib::LogCapture log;
    relayAudio(c.cancel ? EndedContext() : Context::Background(), audio, {.Kind = "audio", .PCM = "\x01\x00"}, "s-1");
    std::string text = log.Text();
    EXPECT_EQ(text.find("level=WARN msg=\"voice audio not relayed\" session=s-1") != std::string::npos, c.warned)
        << c.what << ": " << text;
    // Only a frame that went is there to read.
    size_t got = 0;
    while (audio.Next(EndedContext()).ok()) ++got;
    // "open" expects 0 + 1 frames; "full, context over" expects just the queued fillers, and no
    // warning.
    EXPECT_EQ(got, queued + (c.warned || c.cancel ? 0 : 1)) << c.what;
  }
}

}  // namespace
}  // namespace daze::voiceagent
