// Feeding a decoder target's stream chunk by chunk.
#pragma once

#include "fuzz_support.h"
#include "portlog.h"

namespace portlog::fuzz {

struct FeedSummary {
  bool actions = false;  // a filler, quit or reset step was taken
  // A chunk other than the stream's last ended on `flag` (see feed_stream).
  bool chunk_ended_on_flag = false;
};

// Feeds `stream` to `feed(chunk, offset)` in the chunks that `chunker` gives,
// taking its actions when `with_actions`: a filler is fed as a chunk (at the
// offset where it stands), a quit calls pQuit and then `restart()`, a reset
// calls pyResetBuffer.
template <typename Feed, typename Restart>
FeedSummary feed_stream(Chunker& chunker, Bytes stream, bool with_actions, int flag, Feed&& feed,
                        Restart&& restart) {
  static const uint8_t filler[Chunker::kFillerSize] = {};
  FeedSummary summary;
  size_t at = 0;
  while (at < stream.size()) {
    size_t n = 0;
    switch (chunker.next(stream.size() - at, n, with_actions)) {
      case Chunker::Step::kChunk:
        feed(stream.subspan(at, n), at);
        at += n;
        if (at < stream.size() && int(stream[at - 1]) == flag) summary.chunk_ended_on_flag = true;
        break;
      case Chunker::Step::kFiller:
        summary.actions = true;
        feed(Bytes(filler, sizeof filler), at);
        break;
      case Chunker::Step::kQuit:
        summary.actions = true;
        pQuit();
        restart();
        break;
      case Chunker::Step::kReset:
        summary.actions = true;
        pyResetBuffer();
        break;
    }
  }
  return summary;
}

}  // namespace portlog::fuzz
