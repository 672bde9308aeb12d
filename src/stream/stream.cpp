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

#include "commonlog/common_decoder.h"
#include "core/buffers.h"
#include "core/decoder.h"
#include "core/stream_state.h"
#include "diag/diag_decoder.h"
#include "host/host_decoder.h"
#include "host/host_packet.h"
#include "portlog.h"
#include "soclog/soc_decoder.h"
#include "table/trace_table.h"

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
  uint64_t counted;        // stream bytes it accounts for
};

// A count in a 32-bit field of a record: whole, or 0xFFFFFFFF when it is larger.
uint32_t saturated(uint64_t v) {
  return v < UINT32_MAX ? uint32_t(v) : UINT32_MAX;
}

// A line's value in a record's 32-bit field: as printed when it fits, the
// nearest value that does otherwise.
uint32_t record_value(uint64_t v, bool is_signed) {
  if (!is_signed) return saturated(v);
  const int64_t x = int64_t(v);
  return uint32_t(x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : int32_t(x));
}

// The most lines one decoder step reports; a step that reported more would
// have its further lines' texts cut to nothing.
constexpr size_t kLinesPerStep = 4;

// The decoder of a PORTLOG_PROTOCOL_*, or null.
const Decoder* decoder_for(uint32_t protocol) noexcept {
  switch (protocol) {
    case PORTLOG_PROTOCOL_COMMON:
      return &kCommonDecoder;
    case PORTLOG_PROTOCOL_SOC:
      return &kSocDecoder;
    case PORTLOG_PROTOCOL_HOST:
      return &kHostDecoder;
    case PORTLOG_PROTOCOL_DIAG:
      return &kDiagDecoder;
    default:
      return nullptr;
  }
}

}  // namespace

// Collects what the decoder reports as records.
class Collector final : public DiagnosticSink {
 public:
  Collector() { staged_.reserve(8); }

  void line(const Line& line, const char* format, const uint64_t* values) override {
    portlog_entry head = {};
    head.kind = PORTLOG_ENTRY_DIAGNOSTIC;
    head.protocol = protocol_;
    head.code = line.code;
    head.offset = line.offset;
    head.wire_length = saturated(line.dropped);
    head.v.diagnostic.reason = uint16_t(line.reason);
    head.v.diagnostic.diag_class = uint16_t(portlog_diagnostic_class(line.code));
    head.v.diagnostic.dropped = line.dropped;
    head.v.diagnostic.value_count = line.value_count;
    for (uint32_t i = 0; i < 3; ++i)
      head.v.diagnostic.values[i] = record_value(line.values[i], (line.signed_values >> i) & 1);
    head.v.diagnostic.signed_values = line.signed_values;
    const size_t slot = staged_.size() - next_;
    char* text = slot < kLinesPerStep ? texts_[slot] : nullptr;
    const uint32_t n = text != nullptr ? line_text(text, sizeof texts_[0], format, values) : 0;
    head.length = n < sizeof texts_[0] ? n : uint32_t(sizeof texts_[0]);
    staged_.push_back({head, reinterpret_cast<const uint8_t*>(text), line.counted});
  }
  void silent_drop(uint32_t reason, uint64_t counted) override { drop(reason, counted); }

  // A call's record: into the area when nothing waits before it and it
  // fits (its head and payload may already stand there), otherwise staged
  // with its payload in the spare area, since the area is the caller's.
  void entry(CallOutput& o, uint8_t* area, uint32_t size, portlog_decode_result& result) {
    if (empty() && put(*o.e, o.payload, o.counted, area, size, result)) return;
    if (o.e->length != 0 && o.payload != o.spare) {
      std::memmove(o.spare, o.payload, o.e->length);
      o.payload = o.spare;
    }
    staged_.push_back({*o.e, o.payload, o.counted});
  }

  // Copies staged records into the area after the records written; false
  // when one did not fit (then it stays staged).
  bool hand_over(uint8_t* area, uint32_t size, portlog_decode_result& result) {
    for (; next_ < staged_.size(); ++next_) {
      const Staged& r = staged_[next_];
      if (!put(r.head, r.payload, r.counted, area, size, result)) return false;
    }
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
  // Writes a record into the area after the records written, if it fits.
  bool put(const portlog_entry& head, const uint8_t* payload, uint64_t counted, uint8_t* area,
           uint32_t size, portlog_decode_result& result) {
    const uint32_t n = record_size(head.length);
    if (n > size - result.written) {
      if (result.written == 0) result.needed = n;
      return false;
    }
    // The head (unless the decoder wrote it in place), then its size over
    // its first field.
    uint8_t* at = area + result.written;
    if (reinterpret_cast<const uint8_t*>(&head) != at)
      std::memcpy(at, &head, PORTLOG_ENTRY_HEAD_SIZE);
    std::memcpy(at, &n, sizeof n);
    if (head.length != 0 && payload != at + PORTLOG_ENTRY_HEAD_SIZE)
      std::memcpy(at + PORTLOG_ENTRY_HEAD_SIZE, payload, head.length);
    // Zeros up to the next multiple of 8: one store where the area has room
    // for all eight.
    const uint32_t end = PORTLOG_ENTRY_HEAD_SIZE + head.length;
    if (end < n) {
      static constexpr uint8_t kZeros[8] = {};
      if (size - result.written - end >= 8)
        std::memcpy(at + end, kZeros, 8);
      else
        std::memcpy(at + end, kZeros, n - end);
    }
    result.written += n;
    ++result.records;
    account(head, counted);
    return true;
  }

  void drop(uint32_t reason, uint64_t counted) {
    ledger.dropped += counted;
    ++ledger.drops[reason];
    ledger.drop_bytes[reason] += counted;
  }

  void account(const portlog_entry& e, uint64_t counted) {
    ++ledger.records[e.kind];
    if (e.kind == PORTLOG_ENTRY_DIAGNOSTIC) {
      ++ledger.diagnostics[e.v.diagnostic.diag_class];
      if (e.v.diagnostic.reason != 0) drop(e.v.diagnostic.reason, counted);
    } else if (e.kind == PORTLOG_ENTRY_REJECT) {
      const uint32_t c = reject_class(e);
      ++ledger.rejects[c];
      ledger.reject_bytes[c] += counted;
      ledger.rejected += counted;
    } else {
      ledger.decoded_bytes[e.kind] += counted;
      ledger.decoded += counted;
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
  // The stream offset of the first byte fed, and the bytes pending before it
  // (those of the state it was resumed from).
  uint64_t base = 0;
  uint64_t carried = 0;
  StreamState state;
  Collector collector;
  Phase phase = Phase::kIdle;
  bool end = false;  // the input ended with the chunk under way
  CallOutput call = {};
  // The call's record when it cannot be written in place in the batch area.
  portlog_entry record = {};
  // The output area of the decoder calls (not cleared: only what a call
  // writes is ever read).
  std::unique_ptr<uint8_t[]> area{new uint8_t[PORTLOG_TEXT_CAPACITY]};

  ByteBuffer& input() { return state.*decoder->input; }
  const ByteBuffer& input() const { return state.*decoder->input; }

  // Where a call writes its record: straight into the batch area where the
  // next record goes, when nothing waits before it and the area is 8-aligned
  // there with room for a head; otherwise aside. Its payload follows the head
  // as far as the area has room (whole multiples of 8).
  void place_record(uint8_t* batch, uint32_t size, const portlog_decode_result& result) {
    uint8_t* at = batch + result.written;
    if (collector.empty() && size - result.written >= PORTLOG_ENTRY_HEAD_SIZE &&
        reinterpret_cast<uintptr_t>(at) % alignof(portlog_entry) == 0) {
      call.e = reinterpret_cast<portlog_entry*>(at);
      call.out = at + PORTLOG_ENTRY_HEAD_SIZE;
      call.room = (size - result.written - PORTLOG_ENTRY_HEAD_SIZE) & ~7u;
    } else {
      put_aside();
    }
  }
  void put_aside() {
    call.e = &record;
    call.out = call.spare;
    call.room = PORTLOG_TEXT_CAPACITY;
  }

  // Runs the loop until it waits for input or a record does not fit.
  bool run(uint8_t* batch, uint32_t size, portlog_decode_result& result) {
    for (;;) {
      if (!collector.empty()) {
        // Records go where a record of the call under way was being written.
        if (phase == Phase::kStepping && call.e != &record) {
          record = *call.e;
          put_aside();
        }
        if (!collector.hand_over(batch, size, result)) return false;
      }
      switch (phase) {
        case Phase::kIdle:
          return true;
        case Phase::kCall:
          call.spare = area.get();
          call.raw = nullptr;
          place_record(batch, size, result);
          decoder->begin(state, call);
          phase = Phase::kStepping;
          break;
        case Phase::kStepping:
          if (decoder->step(state, call) == Step::kDone) {
            // Called again while it decodes anything.
            if (call.e->kind != 0) {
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

  // The input is over: a kept flag was the last frame's end flag, bytes in
  // front of a start flag or byte are junk, and what is still pending from
  // there will never be a frame.
  void settle_end() {
    ByteBuffer& in = input();
    if (state.framer.kept_flag) {
      state.framer.kept_flag = false;
      drop_silently(state, {&in, 1, PORTLOG_DROP_FLAG, false});
    }
    const size_t start = find_byte(Bytes(buffer_bytes(in), in.len), decoder->start);
    drop_silently(state, {&in, uint32_t(start), PORTLOG_DROP_JUNK, false, state.junk});
    state.junk = 0;
    const uint64_t let_go = state.framer.let_go;
    state.framer.let_go = 0;
    if (in.len != 0)
      report_drop(state, PORTLOG_DIAG_TRUNCATED,
                  {&in, in.len, PORTLOG_DROP_TRUNCATED, false, let_go},
                  "end of input: %u bytes of an unfinished frame\r\n", in.len + let_go);
  }

  uint64_t pending() const {
    const portlog_ledger& l = collector.ledger;
    return l.fed + carried - l.decoded - l.rejected - l.dropped;
  }

  // Between calls that handed every record over.
  bool at_rest() const { return phase == Phase::kIdle && collector.empty(); }

  CarriedState carried_state() const {
    const ByteBuffer& in = input();
    CarriedState c;
    c.protocol = decoder->protocol;
    c.kept_flag = state.framer.kept_flag;
    c.front_counted = state.front_counted;
    c.offset = state.offset;
    c.junk = state.junk;
    c.let_go = state.framer.let_go;
    c.held = in.len != 0 ? buffer_bytes(in) : nullptr;
    c.held_length = in.len;
    return c;
  }

  // Whether a stream of this protocol can be in the state: what it holds
  // fits what a call leaves, a kept or counted flag and the bytes let go of
  // a frame stand behind a flag of the framer, junk is let go only while no
  // start is held (the host: while fewer bytes than a head are), and the
  // stream's end offset fits 64 bits.
  bool can_be_in(const CarriedState& c) const {
    const bool framed = decoder->input == &StreamState::rx;
    const uint32_t n = c.held_length;
    const bool flag_first = framed && n != 0 && c.held[0] == decoder->start;
    return n <= decoder->held_limit && (!c.kept_flag || flag_first) &&
           (!c.front_counted || flag_first) &&
           (c.let_go == 0 || (flag_first && !c.kept_flag && c.junk == 0)) &&
           (c.junk == 0 || (framed ? n == 0 : n < kHostHead)) && c.junk <= UINT64_MAX - c.offset &&
           c.let_go <= UINT64_MAX - c.offset - c.junk &&
           n <= UINT64_MAX - c.offset - c.junk - c.let_go;
  }

  // Takes on a state it can be in (a stream just opened); false when its
  // bytes cannot be buffered.
  bool take_state(const CarriedState& c) {
    const uint32_t n = c.held_length;
    if (n != 0 && prvBufferAppend(&input(), c.held, n) != 0) return false;
    state.framer.kept_flag = c.kept_flag;
    state.front_counted = c.front_counted;
    state.offset = c.offset;
    state.junk = c.junk;
    state.framer.let_go = c.let_go;
    base = c.offset + c.junk + c.let_go + n;
    carried = c.junk + c.let_go + n - (c.front_counted ? 1 : 0);
    return true;
  }

  void reset() {
    portlog_ledger& l = collector.ledger;
    const uint64_t pending = this->pending();
    if (pending != 0) {
      ++l.drops[PORTLOG_DROP_RESET];
      l.drop_bytes[PORTLOG_DROP_RESET] += pending;
      l.dropped += pending;
    }
    collector.discard();
    state.rx.len = state.rx.head = 0;
    state.frame.len = state.frame.head = 0;
    state.framer = {};
    state.junk = 0;
    state.front_counted = false;
    state.offset = base + l.fed;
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
  ledger->pending = stream->pending();
  return PORTLOG_OK;
}

PORTLOG_API int32_t portlog_stream_open_at(uint32_t protocol, const portlog_table* table,
                                           uint64_t offset, portlog_stream** stream) {
  portlog_stream* s = nullptr;
  const int32_t r = portlog_stream_open(protocol, table, &s);
  if (r != PORTLOG_OK) return r;
  s->base = s->state.offset = offset;
  *stream = s;
  return PORTLOG_OK;
}

PORTLOG_API int32_t portlog_stream_state(const portlog_stream* stream, uint8_t* state,
                                         uint32_t size, uint32_t* length) {
  if (stream == nullptr || length == nullptr || (state == nullptr && size != 0) ||
      !stream->at_rest())
    return PORTLOG_ERROR_ARGUMENT;
  const CarriedState c = stream->carried_state();
  *length = kStateHeadSize + c.held_length;
  if (size < *length) return PORTLOG_ERROR_SPACE;
  write_state(c, state);
  return PORTLOG_OK;
}

PORTLOG_API int32_t portlog_stream_resume(const portlog_table* table, const uint8_t* state,
                                          uint32_t length, portlog_stream** stream) {
  CarriedState c;
  if (stream == nullptr || !read_state(state, length, c) || decoder_for(c.protocol) == nullptr)
    return PORTLOG_ERROR_ARGUMENT;
  portlog_stream* s = nullptr;
  const int32_t r = portlog_stream_open(c.protocol, table, &s);
  if (r != PORTLOG_OK) return r;
  const int32_t taken = !s->can_be_in(c)    ? PORTLOG_ERROR_ARGUMENT
                        : !s->take_state(c) ? PORTLOG_ERROR_MEMORY
                                            : PORTLOG_OK;
  if (taken != PORTLOG_OK) {
    portlog_stream_close(s);
    return taken;
  }
  *stream = s;
  return PORTLOG_OK;
}

}  // extern "C"
