// The exported decoders' process-wide state, on which the 18 exports run.
#pragma once

#include "core/buffers.h"
#include "core/stream_state.h"

namespace portlog {

// The state itself; its rx and frame buffers are rxBuffer and frameBuffer.
StreamState& legacy_state() noexcept;

// Received bytes not yet consumed by the common-log, SoC-log and diag decoders:
extern ByteBuffer& rxBuffer;
// The unescaped frame those decoders work on; also the host decoder's pending bytes:
extern ByteBuffer& frameBuffer;

}  // namespace portlog
