// decode --jobs N of one input that is there already (a regular file, a
// capture of one input): its arrivals gathered into segments as they are
// read, the segments decoded on N threads at once, each on a stream of its
// own, and handed over in order as the arrivals they were, decoded.
//
// The reads are those of the one reader, since the lines of bytes waiting
// for more depend on where reads end; a segment is whole reads (and the link
// events among them). A segment after the first starts from the state in
// which a stream fed the reads of the last 64 KiB before it ends: its guess.
// Once the segment before it is handed over, the state that segment's stream
// really ended in is compared with the guess; when they differ, the segment
// is decoded again from that state. So what is handed over is what one
// stream makes of the input, whatever the guess (portlog.h, "A stream's
// state").
//
// Memory: at most 2 x jobs segments are read and not handed over; while the
// output decoded and not handed over is over `output_limit` bytes, no
// segment is read, and only the next to be handed over is decoded on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "input_decoder.h"
#include "inputs.h"

namespace portlog::cli {

struct Segmenting {
  unsigned jobs = 1;
  uint64_t segment = 2u << 20;  // bytes read, at the least, before a segment ends
  uint64_t output_limit = 128u << 20;
  bool replayed = false;  // the reads carry their raw records' stamps
};

class Segmenter : public Arrivals {
 public:
  // A segment's decoder: a stream in `state`, or with no state a new one,
  // its first byte at stream offset `offset`.
  using MakeDecoder =
      std::function<std::unique_ptr<InputDecoder>(std::span<const uint8_t> state, uint64_t offset)>;
  // Takes the arrivals of one input from `source` on a thread of its own
  // until its end; the decoding threads start at once.
  Segmenter(Arrivals& source, const Segmenting& how, MakeDecoder make);
  ~Segmenter() override;
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;

  // The next arrival, decoded (`decoded`); rethrows what a thread threw.
  bool take(Arrival& a, uint32_t wait_ms) override;

  // The ledger of what was handed over: the segments' ledgers added up.
  portlog_ledger ledger() const;
  // Segments handed over, and those among them decoded again.
  uint64_t segments() const;
  uint64_t redone() const;

 private:
  struct Segment;
  void gather();
  void lookback_after(const Segment& s, Segment& next);
  void work();
  // The guess at the segment's start, from the reads before it.
  std::vector<uint8_t> guess(const Segment& s);
  void decode(Segment& s, std::span<const uint8_t> start);
  // Feeds one arrival of the input; what it makes is put in `out`.
  void feed(InputDecoder& d, Arrival& in, Arrival& out);

  Arrivals& source_;
  const Segmenting how_;
  const MakeDecoder make_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;  // the first segment was decoded (or a thread failed)
  std::condition_variable work_;   // a segment was read, or the run stops
  std::condition_variable room_;   // a segment was handed over, or the run stops
  std::deque<std::unique_ptr<Segment>> segments_;  // read and not handed over, in order
  size_t next_ = 0;                                // of segments_, the first that no thread took
  uint64_t held_ = 0;                              // output bytes decoded and not handed over
  std::atomic<bool> stopping_ = false;
  bool finished_ = false;  // the input's end was handed over
  std::exception_ptr failure_;
  std::vector<uint8_t> last_end_;  // the state the last segment handed over ended in
  portlog_ledger ledger_ = {};
  uint64_t handed_ = 0, redone_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace portlog::cli
