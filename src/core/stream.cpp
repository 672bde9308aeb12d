// portlog_stream: a decoder's state as an object, its call-again loop run
// inside the library, and its entries handed over as records in batches.
//
// Each decoder call runs in steps that report at most a few lines. What a
// step reports is staged, and staged records are copied into the caller's
// batch area before the next step runs; when the area is full, the loop
// stops between two steps and goes on at the next call. So a stream holds at
// most one step's records, whatever the input, and no record is lost or split.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/buffers.h"
#include "core/decoder.h"
#include "core/stream_state.h"
#include "diag/trace_table.h"
#include "portlog.h"

namespace portlog {
namespace {

constexpr uint32_t record_size(uint32_t length) {
  return PORTLOG_ENTRY_HEAD_SIZE + ((length + 7u) & ~7u);
}

uint32_t reject_class(const portlog_entry& e) {
  if (e.protocol == PORTLOG_PROTOCOL_COMMON && e.result != PORTLOG_COMMON_BAD_FRAME) return 0;
  const int32_t c = -e.result;
  return c > 0 && c < int32_t(PORTLOG_REJECT_CLASSES) ? uint32_t(c) : PORTLOG_REJECT_CLASSES - 1;
}

// A record waiting to be handed over, with what it adds to the ledger.
struct Staged {
  portlog_entry head;
  const uint8_t* payload;  // `head.length` bytes: an entry's in the stream's area, or a text
  uint32_t counted;        // stream bytes it accounts for
};

// The most lines one decoder step reports; a step that reported more would
// have its further lines' texts cut to nothing.
constexpr size_t kLinesPerStep = 4;

}  // namespace

// Collects what the decoder reports as records.
class Collector final : public DiagnosticSink {
 public:
  Collector() { staged_.reserve(8); }

  void line(const Line& line, const char* format, const uint32_t* values) override {
    portlog_entry head = {};
    head.kind = PORTLOG_ENTRY_DIAGNOSTIC;
    head.protocol = protocol_;
    head.code = line.code;
    head.offset = line.offset;
    head.wire_length = line.dropped;
    head.v.diagnostic.reason = line.reason;
    head.v.diagnostic.value_count = line.value_count;
    for (uint32_t i = 0; i < 3; ++i) head.v.diagnostic.values[i] = line.values[i];
    head.v.diagnostic.signed_values = line.signed_values;
    const size_t slot = staged_.size() - next_;
    char* text = slot < kLinesPerStep ? texts_[slot] : nullptr;
    const uint32_t n = text != nullptr ? line_text(text, sizeof texts_[0], format, values) : 0;
    head.length = n < sizeof texts_[0] ? n : uint32_t(sizeof texts_[0]);
    staged_.push_back({head, reinterpret_cast<const uint8_t*>(text), line.counted});
  }
  void silent_drop(uint32_t reason, uint32_t counted) override { drop(reason, counted); }

  // A call's record: straight into the area when nothing waits before it
  // and it fits, otherwise staged.
  void entry(const CallOutput& o, uint8_t* area, uint32_t size, portlog_decode_result& result) {
    Staged r = {o.e, o.payload, o.counted};
    if (!empty() || !put(r, area, size, result)) staged_.push_back(r);
  }

  // Copies staged records into the area after the records written; false
  // when one did not fit (then it stays staged).
  bool hand_over(uint8_t* area, uint32_t size, portlog_decode_result& result) {
    for (; next_ < staged_.size(); ++next_)
      if (!put(staged_[next_], area, size, result)) return false;
    staged_.clear();
    next_ = 0;
    return true;
  }

  bool empty() const { return next_ == staged_.size(); }

  // Throws the staged records away.
  void discard() {
    staged_.clear();
    next_ = 0;
  }

  void set_protocol(uint16_t protocol) { protocol_ = protocol; }
  portlog_ledger ledger = {};

 private:
  bool put(Staged& r, uint8_t* area, uint32_t size, portlog_decode_result& result) {
    const uint32_t n = record_size(r.head.length);
    if (n > size - result.written) {
      if (result.written == 0) result.needed = n;
      return false;
    }
    uint8_t* at = area + result.written;
    r.head.size = n;
    std::memcpy(at, &r.head, PORTLOG_ENTRY_HEAD_SIZE);
    if (r.head.length != 0) std::memcpy(at + PORTLOG_ENTRY_HEAD_SIZE, r.payload, r.head.length);
    std::memset(at + PORTLOG_ENTRY_HEAD_SIZE + r.head.length, 0,
                n - PORTLOG_ENTRY_HEAD_SIZE - r.head.length);
    result.written += n;
    ++result.records;
    account(r);
    return true;
  }

  void drop(uint32_t reason, uint32_t counted) {
    ledger.dropped += counted;
    ++ledger.drops[reason];
    ledger.drop_bytes[reason] += counted;
  }

  void account(const Staged& r) {
    const portlog_entry& e = r.head;
    ++ledger.records[e.kind];
    if (e.kind == PORTLOG_ENTRY_DIAGNOSTIC) {
      if (e.v.diagnostic.reason != 0) drop(e.v.diagnostic.reason, r.counted);
    } else if (e.kind == PORTLOG_ENTRY_REJECT) {
      const uint32_t c = reject_class(e);
      ++ledger.rejects[c];
      ledger.reject_bytes[c] += r.counted;
      ledger.rejected += r.counted;
    } else {
      ledger.decoded_bytes[e.kind] += r.counted;
      ledger.decoded += r.counted;
    }
  }

  std::vector<Staged> staged_;
  size_t next_ = 0;
  char texts_[kLinesPerStep][128];  // the texts of one step's lines
  uint16_t protocol_ = 0;
};

}  // namespace portlog

using namespace portlog;

struct portlog_stream {
  // Where the stream's call-again loop stands.
  enum class Phase {
    kIdle,      // waiting for input
    kCall,      // a decoder call is to begin
    kStepping,  // a decoder call is under way
    kEnding,    // the loop is over; the end of input is still to be settled
  };

  const Decoder* decoder = nullptr;
  const portlog_table* table = nullptr;
  StreamState state;
  Collector collector;
  Phase phase = Phase::kIdle;
  bool end = false;  // the input ended with the chunk under way
  CallOutput call = {};
  // The output area of the decoder calls (not cleared: only what a call
  // writes is ever read).
  std::unique_ptr<uint8_t[]> area{new uint8_t[PORTLOG_TEXT_CAPACITY]};

  ByteBuffer& input() { return state.*decoder->input; }

  // Runs the loop until it waits for input or a record does not fit.
  bool run(uint8_t* batch, uint32_t size, portlog_decode_result& result) {
    for (;;) {
      if (!collector.hand_over(batch, size, result)) return false;
      switch (phase) {
        case Phase::kIdle:
          return true;
        case Phase::kCall:
          call.out = call.raw = area.get();
          decoder->begin(state, call);
          phase = Phase::kStepping;
          break;
        case Phase::kStepping:
          if (decoder->step(state, call) == Step::kDone) {
            // Called again while it decodes anything.
            if (call.e.kind != 0) {
              collector.entry(call, batch, size, result);
              phase = Phase::kCall;
            } else {
              phase = Phase::kEnding;
            }
          }
          break;
        case Phase::kEnding:
          if (end) settle_end();
          end = false;
          phase = Phase::kIdle;
          break;
      }
    }
  }

  // The input is over: a kept flag was the last frame's end flag, and what is
  // still pending will never be a frame.
  void settle_end() {
    ByteBuffer& in = input();
    if (state.framer.kept_flag) {
      state.framer.kept_flag = false;
      drop_silently(state, {&in, 1, PORTLOG_DROP_FLAG, false});
    }
    const uint32_t let_go = state.framer.let_go;
    state.framer.let_go = 0;
    if (in.len != 0)
      report_drop(state, PORTLOG_DIAG_TRUNCATED,
                  {&in, in.len, PORTLOG_DROP_TRUNCATED, false, let_go},
                  "end of input: %u bytes of an unfinished frame\r\n", in.len + let_go);
  }

  void reset() {
    portlog_ledger& l = collector.ledger;
    const uint64_t pending = l.fed - l.decoded - l.rejected - l.dropped;
    if (pending != 0) {
      ++l.drops[PORTLOG_DROP_RESET];
      l.drop_bytes[PORTLOG_DROP_RESET] += pending;
      l.dropped += pending;
    }
    collector.discard();
    state.rx.len = state.rx.head = 0;
    state.frame.len = state.frame.head = 0;
    state.framer = {};
    state.front_counted = false;
    state.offset = l.fed;
    phase = Phase::kIdle;
    end = false;
  }
};

extern "C" {

PORTLOG_API int32_t portlog_stream_open(uint32_t protocol, const portlog_table* table,
                                        portlog_stream** stream) {
  const Decoder* decoder = decoder_for(protocol);
  if (decoder == nullptr || stream == nullptr) return PORTLOG_ERROR_ARGUMENT;
  portlog_stream* s = nullptr;
  try {
    s = new portlog_stream;
    s->decoder = decoder;
    s->state.protocol = uint16_t(protocol);
    s->state.sink = &s->collector;
    s->collector.set_protocol(uint16_t(protocol));
    buffer_recreate(&s->state.rx, kBufferCapacity);
    buffer_recreate(&s->state.frame, kBufferCapacity);
    if (s->state.rx.data == nullptr || s->state.frame.data == nullptr) {
      portlog_stream_close(s);
      return PORTLOG_ERROR_MEMORY;
    }
  } catch (const std::bad_alloc&) {
    portlog_stream_close(s);
    return PORTLOG_ERROR_MEMORY;
  }
  if (table != nullptr) {
    table_retain(table);
    s->table = table;
    s->state.lookup = {table, table_find};
  }
  *stream = s;
  return PORTLOG_OK;
}

PORTLOG_API void portlog_stream_reset(portlog_stream* stream) {
  if (stream != nullptr) stream->reset();
}

PORTLOG_API void portlog_stream_close(portlog_stream* stream) {
  if (stream == nullptr) return;
  buffer_release(&stream->state.rx);
  buffer_release(&stream->state.frame);
  table_release(stream->table);
  delete stream;
}

PORTLOG_API int32_t portlog_stream_decode(portlog_stream* stream, const uint8_t* data,
                                          uint32_t count, uint32_t flags, void* batch,
                                          uint32_t size, portlog_decode_result* result) {
  if (result != nullptr) *result = {};
  if (stream == nullptr || result == nullptr || (batch == nullptr && size != 0) ||
      (data == nullptr && count != 0) || (flags & ~PORTLOG_DECODE_END) != 0)
    return PORTLOG_ERROR_ARGUMENT;
  portlog_stream& s = *stream;
  // New input is taken only once the records of the earlier input are all out.
  if (s.phase == portlog_stream::Phase::kIdle && s.collector.empty()) {
    if (count != 0 && prvBufferAppend(&s.input(), data, count) != 0) return PORTLOG_ERROR_MEMORY;
    s.collector.ledger.fed += count;
    result->taken = count;
    s.end = (flags & PORTLOG_DECODE_END) != 0;
    // The bytes are one chunk for the decoder; the end of input alone is no chunk.
    s.phase = count == 0 && s.end ? portlog_stream::Phase::kEnding : portlog_stream::Phase::kCall;
  }
  result->more = s.run(static_cast<uint8_t*>(batch), size, *result) ? 0 : 1;
  return PORTLOG_OK;
}

PORTLOG_API int32_t portlog_stream_ledger(const portlog_stream* stream, portlog_ledger* ledger) {
  if (stream == nullptr || ledger == nullptr) return PORTLOG_ERROR_ARGUMENT;
  *ledger = stream->collector.ledger;
  ledger->pending = ledger->fed - ledger->decoded - ledger->rejected - ledger->dropped;
  return PORTLOG_OK;
}

}  // extern "C"
