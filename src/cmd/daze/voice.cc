// Mounting the voice session socket, when a voice server runs.
#include "cmd/daze/voice.h"

namespace daze::cmd {

void mountVoice(router::Router& root, voiceagent::Server* voice) {
  if (!voice) return;
  root.MustHandle("GET /voice/{session}", voice->Handler());
}

}  // namespace daze::cmd
