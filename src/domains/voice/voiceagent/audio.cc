// The socket's side of the audio pipe.
#include "base/core/errors.h"
#include "base/logging/logging.h"
#include "domains/voice/voiceagent/voiceagent.h"

namespace daze::voiceagent {

// A canceled or expired context means the session is ending, which is no news; other errors are
// logged, and the caller goes on without the frame.
void relayAudio(const Context& ctx, Pipe<AudioFrame>& audio, AudioFrame frame, std::string_view session_id) {
  Error err = audio.Send(ctx, std::move(frame));
  if (!err || Is(err, ErrCanceled) || Is(err, ErrDeadlineExceeded)) return;
  logging::Warn("voice audio not relayed", {{"session", session_id}, logging::Err(err)});
}

}  // namespace daze::voiceagent
