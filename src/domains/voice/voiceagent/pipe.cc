// The error a torn-down pipe ends with.
#include "domains/voice/voiceagent/pipe.h"

namespace daze::voiceagent {

const Error ErrClosedPipe = Error::New("io: read/write on closed pipe");

}  // namespace daze::voiceagent
