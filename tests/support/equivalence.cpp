/*
 * Checks that the exported decoders and the stream decoder agree on the same bytes cut into the
 * same chunks. legacy_calls runs an export through Legacy and keeps each call's result,
 * parameters, output areas and printed text; stream_records drives portlog_stream_decode and
 * unpacks its batches into records. compare then walks both lists side by side, while compare_held
 * sets two record lists against each other after held_records has levelled out some differences.
 * check_ledger tests the stream's byte accounts after each decode. In the comparisons and the
 * ledger check an empty string means agreement.
 */
#include "equivalence.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace portlog::test {
namespace {

// Fills the output parameters before a call. A parameter whose bytes all still hold this value
// counts as not written.
constexpr uint8_t kSentinel = 0xEE;
// What the output areas start each call with, to tell what a call wrote.
constexpr uint8_t kMarker[8] = {0x7F, 0x01, 0xFE, 'p', 'l', 0x02, 0xFD, 0x7F};

// An output parameter: which of the export's parameters, where it stands in
// the record's 32 value bytes, and its size.
struct Field {
  // Counted from 1 in the export's parameter list. It is also the bit number in a record's written
  // mask, so parameter 4 is mask 0x10.
  unsigned param;
  size_t at;
  size_t size;
};

// The tables are static, so the returned span stays valid. Comparing by these fields leaves out
// bytes that belong to none, such as bytes 22 and 23 of a host record. The host export's
// need_more, parameter 8, has no entry and is not compared; Legacy::call turns it into the decoded
// flag.
std::span<const Field> fields(uint32_t protocol) {
  static const Field kCommon[] = {{4, 0, 8}, {5, 8, 6}};
  static const Field kSoc[] = {{4, 0, 8},  {9, 8, 4},  {10, 12, 4}, {5, 16, 2},
                               {7, 18, 1}, {8, 19, 1}, {6, 20, 10}};
  static const Field kHost[] = {{4, 0, 4},   {5, 4, 4},   {7, 8, 4},  {14, 12, 4}, {13, 16, 2},
                                {11, 18, 1}, {12, 19, 1}, {9, 20, 1}, {10, 21, 1}, {6, 24, 6}};
  static const Field kDiag[] = {{4, 0, 4}, {5, 4, 4}, {7, 8, 4}, {8, 12, 4}, {6, 16, 6}};
  switch (protocol) {
    case PORTLOG_PROTOCOL_COMMON:
      return kCommon;
    case PORTLOG_PROTOCOL_SOC:
      return kSoc;
    case PORTLOG_PROTOCOL_HOST:
      return kHost;
    default:
      return kDiag;
  }
}

// Whether two callers would see the same parameters.
bool same_fields(uint32_t protocol, const portlog_entry& a, const portlog_entry& b) {
  for (const Field& f : fields(protocol))
    if (std::memcmp(a.v.bytes + f.at, b.v.bytes + f.at, f.size) != 0) return false;
  return true;
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char cell[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(cell, sizeof cell, "%02x", p[i]);
    s += cell;
  }
  return s;
}

// The parameters as a caller sees them: "param=hex" for each.
std::string describe(uint32_t protocol, const portlog_entry& seen) {
  std::string s;
  for (const Field& f : fields(protocol))
    s += std::to_string(f.param) + "=" + hex(seen.v.bytes + f.at, f.size) + " ";
  return s;
}

// A record's fields that its export does not write are 0.
bool unwritten_fields_clear(uint32_t protocol, const portlog_entry& record) {
  // as_seen ignores a field whose written bit is clear, so a stray value there would pass
  // same_fields unnoticed. This check finds it.
  for (const Field& f : fields(protocol))
    if (!(record.written & (1u << f.param)))
      for (size_t i = 0; i < f.size; ++i)
        if (record.v.bytes[f.at + i] != 0) return false;
  return true;
}

// What a caller would see after the call that the record stands for.
portlog_entry as_seen(uint32_t protocol, const portlog_entry& record) {
  portlog_entry seen = {};
  // The same fill that Legacy::call uses. A field the record calls unwritten therefore matches
  // only if the export left the parameter's bytes at that fill.
  std::memset(seen.v.bytes, kSentinel, sizeof seen.v.bytes);
  for (const Field& f : fields(protocol))
    if (record.written & (1u << f.param))
      std::memcpy(seen.v.bytes + f.at, record.v.bytes + f.at, f.size);
  return seen;
}

// The bytes of an output area that a call's result can cover, and a few more.
std::vector<uint8_t> head_of(const std::vector<uint8_t>& area, int64_t n) {
  // A result of 20 keeps 28 bytes; a zero or negative one keeps 8, enough to look at the marker.
  // The area's own size is the upper limit.
  const size_t k = size_t(std::min<int64_t>(int64_t(area.size()), std::max<int64_t>(n, 0) + 8));
  return {area.begin(), area.begin() + ptrdiff_t(k)};
}

// Written to standard output after each call, to tell the calls' lines apart.
constexpr char kCallEnd[] = "\x01\x02 call end \x03\x04";

// Makes single calls to one protocol's export and copies what they wrote into a LegacyCall. The
// output areas are shared by all instances and overwritten by the next call, so everything needed
// later has to be copied before call returns.
class Legacy {
 public:
  explicit Legacy(uint32_t protocol) : protocol_(protocol) {}

  LegacyCall call(const uint8_t* data, uint32_t count) {
    LegacyCall c;
    std::memcpy(out_.data(), kMarker, sizeof kMarker);
    std::memcpy(raw_.data(), kMarker, sizeof kMarker);
    portlog_entry& seen = c.seen;
    std::memset(seen.v.bytes, kSentinel, sizeof seen.v.bytes);
    uint8_t* v = seen.v.bytes;
    int64_t extent = 0;
    switch (protocol_) {
      case PORTLOG_PROTOCOL_COMMON: {
        portlog_common_values& p = seen.v.common;
        c.result = pyCommonlogAnalyze(data, count, reinterpret_cast<char*>(out_.data()), p.lead,
                                      &p.tag, raw_.data());
        // A negative result is a reject and counts as decoded too. Its size is the length of the
        // raw bytes: -12 keeps 12 + 8 = 20 bytes of raw_.
        c.decoded = c.result != 0;
        if (c.result < 0) c.raw = head_of(raw_, -int64_t(c.result));
        extent = c.result;
        break;
      }
      case PORTLOG_PROTOCOL_SOC: {
        portlog_soc_values& p = seen.v.soc;
        c.result = pySoclogAnalyze(data, count, out_.data(), &p.value0, &p.value20, &p.tag,
                                   &p.value23, &p.value22, &p.frame_kind, &p.value8);
        // A result of 0 does not settle here whether something was decoded, so a parameter byte
        // that no longer holds the sentinel counts as a decode as well.
        bool changed = false;
        for (const Field& f : fields(protocol_))
          for (size_t i = 0; i < f.size; ++i) changed |= v[f.at + i] != kSentinel;
        c.decoded = c.result != 0 || changed;
        extent = c.result;
        break;
      }
      case PORTLOG_PROTOCOL_HOST: {
        portlog_host_values& p = seen.v.host;
        // Starts as neither 0 nor 1, so a call that leaves it alone is not taken for one that
        // decoded.
        uint8_t need_more = kSentinel;
        c.result = pyAnalyzeHost(data, count, out_.data(), &p.value6, &p.value4, &p.tag,
                                 &p.trace_id, &need_more, &p.time_flag, &p.ff_flag, &p.fd_byte,
                                 &p.fe_byte, &p.count, &p.ff_value);
        c.decoded = need_more == 0;
        // The count can exceed the result. Keeping the longer head gives payload_agrees enough
        // bytes to compare with.
        extent = std::max<int64_t>(c.result, p.count);
        break;
      }
      default: {
        portlog_diag_values& p = seen.v.diag;
        c.result = pyAnalyzeDiag(data, count, out_.data(), &p.word12, &p.word0, &p.tag, &p.trace_id,
                                 &p.not_diag);
        c.decoded = c.result != 0;
        extent = c.result;
        break;
      }
    }
    // A call that decoded nothing is compared by its lines alone.
    if (c.decoded) c.out = head_of(out_, extent);
    // Written even when the call printed nothing, so that marks and calls match one to one when
    // legacy_calls splits the text.
    std::fputs(kCallEnd, stdout);
    return c;
  }

 private:
  uint32_t protocol_;
  // The exported decoders serve one thread; their areas are made once.
  static inline std::vector<uint8_t> out_ = std::vector<uint8_t>(PORTLOG_TEXT_CAPACITY);
  // Handed to the common export alone, which puts a rejected message's bytes here.
  static inline std::vector<uint8_t> raw_ = std::vector<uint8_t>(PORTLOG_COMMON_RAW_CAPACITY);
};

// The record kind that the call's outputs show.
bool kind_agrees(uint32_t protocol, const LegacyCall& c, uint16_t kind) {
  // Together with the next line this ties the two facts both ways: a negative result must be a
  // reject, and a reject must have a negative result.
  if (c.result < 0) return kind == PORTLOG_ENTRY_REJECT;
  if (kind == PORTLOG_ENTRY_REJECT) return false;
  const portlog_entry& s = c.seen;
  switch (protocol) {
    case PORTLOG_PROTOCOL_COMMON:
      return kind == PORTLOG_ENTRY_LOG;
    case PORTLOG_PROTOCOL_SOC:
      return kind == (s.v.soc.frame_kind != 0 ? PORTLOG_ENTRY_DATA : PORTLOG_ENTRY_LOG);
    case PORTLOG_PROTOCOL_HOST: {
      const portlog_host_values& h = s.v.host;
      // The order of these tests matters: the time flag wins over the tag, and the tag over the
      // trace id. An unwritten flag holds 0xEE, not 1, and falls through. With the raw record id,
      // a result of 15 still means a log entry and 16 a raw one.
      if (h.time_flag == 1) return kind == PORTLOG_ENTRY_TIME;
      if (h.tag.slash != '/') return kind == PORTLOG_ENTRY_EVENT;
      return kind == (h.trace_id == PORTLOG_RAW_RECORD_ID && c.result >= 16 ? PORTLOG_ENTRY_RAW
                                                                            : PORTLOG_ENTRY_LOG);
    }
    default: {
      const portlog_diag_values& d = s.v.diag;
      if (d.not_diag == 1) return kind == PORTLOG_ENTRY_OTHER;
      return kind == (d.trace_id == PORTLOG_RAW_RECORD_ID && c.result >= 16 ? PORTLOG_ENTRY_RAW
                                                                            : PORTLOG_ENTRY_LOG);
    }
  }
}

// Empty when the record's payload is what the call wrote to its areas.
std::string payload_agrees(const LegacyCall& c, const StreamRecord& r) {
  // A reject that carries bytes is held against the raw area, anything else against the text area.
  // compare calls this for decoded calls only, so c.out is filled and the marker check below has
  // its eight bytes to read.
  const bool raw_area = r.head.kind == PORTLOG_ENTRY_REJECT && r.head.length != 0;
  const std::vector<uint8_t>& area = raw_area ? c.raw : c.out;
  const size_t n = r.payload.size();
  if (area.size() < n) return "payload of " + std::to_string(n) + " bytes, the call wrote fewer";
  // A raw record's time stamp is taken when it is decoded.
  const size_t from = r.head.kind == PORTLOG_ENTRY_RAW ? std::min<size_t>(8, n) : 0;
  // For a raw record with 20 payload bytes, bytes 8 to 19 are compared; one of 8 bytes or fewer
  // has nothing left to compare.
  if (!std::equal(r.payload.begin() + ptrdiff_t(from), r.payload.end(),
                  area.begin() + ptrdiff_t(from)))
    return "payload " + hex(r.payload.data(), n) + ", the call wrote " + hex(area.data(), n);
  // Nothing handed on: the area keeps its marker (a SoC line may have had its
  // line ends overwritten with NUL bytes).
  if (n == 0 && !raw_area && !std::equal(kMarker + 2, kMarker + 8, area.begin() + 2))
    return "no payload, but the call wrote " + hex(area.data(), 8);
  return "";
}

}  // namespace

// Each chunk yields its decoding calls followed by exactly one call that decoded nothing, and
// compare relies on that shape. A chunk with two messages thus gives three calls, and an empty
// chunk still gives at least one. The list comes back empty if the captured text lacks a mark.
std::vector<LegacyCall> legacy_calls(uint32_t protocol, std::span<const uint8_t> bytes,
                                     const Chunks& chunks, const Capture& capture) {
  Legacy legacy(protocol);
  std::vector<LegacyCall> calls;
  calls.reserve(chunks.size() + bytes.size() / 16);
  // One capture for the whole run; each call's lines end where it wrote its mark.
  const std::string printed = capture([&] {
    size_t at = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
      const uint8_t* data = bytes.data() + at;
      uint32_t count = uint32_t(chunks[k]);
      at += chunks[k];
      do {
        calls.push_back(legacy.call(data, count));
        calls.back().chunk = k;
        // The chunk is handed over once. The calls after it pass null and 0, so no byte is fed
        // twice.
        data = nullptr;
        count = 0;
      } while (calls.back().decoded);
    }
  });
  size_t from = 0;
  for (LegacyCall& c : calls) {
    const size_t end = printed.find(kCallEnd, from);
    if (end == std::string::npos) return {};
    c.printed = printed.substr(from, end - from);
    // The array's size includes the terminating NUL, which fputs did not write.
    from = end + sizeof kCallEnd - 1;
  }
  return calls;
}

// Returns an empty list if a decode fails, a record's size is wrong or the stream stops making
// progress. ledger_fault may be null; otherwise it receives only the first fault, and only if it
// was empty. With no chunks there is no decode call, even when end is set.
std::vector<StreamRecord> stream_records(portlog_stream* stream, std::span<const uint8_t> bytes,
                                         const Chunks& chunks, uint32_t batch_size, bool end,
                                         std::string* ledger_fault) {
  std::vector<StreamRecord> records;
  records.reserve(chunks.size() + bytes.size() / 16);
  // Made of 64-bit words so that the area is aligned to 8 bytes. It is kept for later runs on the
  // same thread and only grows.
  thread_local std::vector<uint64_t> batch;
  // The bytes pending before any was fed to it: those of a resumed stream's state.
  portlog_ledger before;
  portlog_stream_ledger(stream, &before);
  // A stream resumed with 5 pending bytes and all other counts 0 gives 5, a fresh one 0.
  // check_ledger adds this to the fed bytes after every decode.
  const uint64_t carried =
      before.decoded + before.rejected + before.dropped + before.pending - before.fed;
  size_t at = 0;
  for (size_t k = 0; k < chunks.size(); ++k) {
    const uint8_t* data = bytes.data() + at;
    uint32_t rest = uint32_t(chunks[k]);
    at += chunks[k];
    // Set for every call made on the last chunk, including the repeated ones that fetch what is
    // left.
    const uint32_t flags = end && k + 1 == chunks.size() ? PORTLOG_DECODE_END : 0;
    uint32_t size = batch_size;
    int stalls = 0;
    for (;;) {
      if (batch.size() * 8 < size) batch.resize(size / 8 + 1);
      portlog_decode_result r;
      if (portlog_stream_decode(stream, data, rest, flags, batch.data(), size, &r) != PORTLOG_OK)
        return {};
      // Bytes not taken are offered again in the next round.
      data += r.taken;
      rest -= r.taken;
      portlog_ledger ledger;
      portlog_stream_ledger(stream, &ledger);
      const std::string fault = check_ledger(ledger, carried);
      if (ledger_fault != nullptr && ledger_fault->empty() && !fault.empty())
        *ledger_fault = "chunk " + std::to_string(k) + ": " + fault;
      const uint8_t* p = reinterpret_cast<const uint8_t*>(batch.data());
      for (uint32_t used = 0; used < r.written;) {
        StreamRecord& rec = records.emplace_back();
        rec.chunk = k;
        std::memcpy(&rec.head, p + used, sizeof rec.head);
        // Checked before the payload is copied: the size must cover head and payload and stay
        // within the written bytes. It also rules out a size of 0, with which the loop would never
        // advance.
        if (rec.head.size < PORTLOG_ENTRY_HEAD_SIZE + rec.head.length ||
            rec.head.size > r.written - used) {
          if (ledger_fault != nullptr && ledger_fault->empty())
            *ledger_fault = "chunk " + std::to_string(k) + ": a record of " +
                            std::to_string(rec.head.size) + " bytes";
          return {};
        }
        rec.payload.assign(p + used + PORTLOG_ENTRY_HEAD_SIZE,
                           p + used + PORTLOG_ENTRY_HEAD_SIZE + rec.head.length);
        // The size includes the padding after the payload, so a payload of 13 bytes moves on by
        // the head and 16 bytes. compare checks that rounding.
        used += rec.head.size;
      }
      if (!r.more && rest == 0) break;
      // A call that took nothing and handed nothing over: a record does not
      // fit the area, and the next call gets an area as large as it needs,
      // once. Any other call without progress is a fault, not a reason to loop.
      if (r.records != 0 || r.taken != 0) {
        stalls = 0;
        // After progress the area returns to the caller's batch size, so one large record does not
        // widen the rest of the run.
        size = batch_size;
      } else if (++stalls > 1 || r.needed == 0) {
        if (ledger_fault != nullptr && ledger_fault->empty())
          *ledger_fault = "chunk " + std::to_string(k) +
                          ": a call without progress in an area of " + std::to_string(size) +
                          " bytes (needed " + std::to_string(r.needed) + ")";
        return {};
      } else {
        // With a batch size of 64 and a record needing 200, the next call gets 200 bytes. If that
        // call makes no progress either, stalls reaches 2 and the run ends.
        size = r.needed;
      }
    }
  }
  return records;
}

// Returns the first difference as text. next moves through the records and must stand at the first
// record of a call when that call's turn comes, so every path that continues has consumed exactly
// what belongs to the call.
std::string compare(uint32_t protocol, const std::vector<LegacyCall>& calls,
                    const std::vector<StreamRecord>& recs) {
  size_t next = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const LegacyCall& c = calls[i];
    const size_t k = c.chunk;
    const auto where_ = [&] {
      return "chunk " + std::to_string(k) + ", call " + std::to_string(i) + ": ";
    };
    // Diagnostics stand before the record of the call that printed them. Their payloads joined
    // together must equal the call's printed text byte for byte, also for a call that decoded
    // nothing.
    std::string texts;
    for (; next < recs.size() && recs[next].chunk == k &&
           recs[next].head.kind == PORTLOG_ENTRY_DIAGNOSTIC;
         ++next) {
      const StreamRecord& d = recs[next];
      texts.append(d.payload.begin(), d.payload.end());
      if (d.head.protocol != protocol || d.head.code == 0)
        return where_() + "a diagnostic without protocol or code";
    }
    if (texts != c.printed)
      return where_() + "diagnostics \"" + texts + "\", the call printed \"" + c.printed + "\"";
    const bool last_of_chunk = i + 1 == calls.size() || calls[i + 1].chunk != k;
    // Such a call ends its chunk and has no record of its own, so the next record must already
    // belong to a later chunk.
    if (!c.decoded) {
      if (!last_of_chunk) return where_() + "the loop stopped early";
      if (next < recs.size() && recs[next].chunk == k)
        return where_() + "records after the chunk's last call";
      continue;
    }
    if (next == recs.size() || recs[next].chunk != k)
      return where_() + "no record for a call that decoded";
    const StreamRecord& r = recs[next++];
    const portlog_entry& h = r.head;
    if (h.result != c.result)
      return where_() + "result " + std::to_string(h.result) + ", the call returned " +
             std::to_string(c.result);
    if (!kind_agrees(protocol, c, h.kind))
      return where_() + "kind " + std::to_string(h.kind) + " for result " +
             std::to_string(c.result);
    if (h.protocol != protocol || h.code != 0 || h.length != r.payload.size() ||
        h.size != PORTLOG_ENTRY_HEAD_SIZE + ((h.length + 7) & ~7u))
      return where_() + "a malformed head";
    if (!unwritten_fields_clear(protocol, h)) return where_() + "a field not written is not 0";
    // Rebuilt with the sentinel in unwritten fields, so that a wrong written bit shows up as a
    // difference in values.
    const portlog_entry handed = as_seen(protocol, h);
    if (!same_fields(protocol, c.seen, handed))
      return where_() + "values " + describe(protocol, handed) + "; the call wrote " +
             describe(protocol, c.seen);
    const std::string payload = payload_agrees(c, r);
    if (!payload.empty()) return where_() + payload;
  }
  // Each call has taken its records by now; whatever is left has no call to match.
  if (next != recs.size())
    return std::to_string(recs.size() - next) + " records more than calls, from chunk " +
           std::to_string(recs[next].chunk);
  return "";
}

namespace {

std::string describe_record(const StreamRecord& r) {
  const portlog_entry& h = r.head;
  std::string s = "kind " + std::to_string(h.kind) + " result " + std::to_string(h.result) +
                  " offset " + std::to_string(h.offset) + " wire " + std::to_string(h.wire_length) +
                  " code " + std::to_string(h.code);
  if (h.kind == PORTLOG_ENTRY_DIAGNOSTIC)
    s += " \"" + std::string(r.payload.begin(), r.payload.end()) + "\"";
  return s;
}

}  // namespace

// Returns changed copies and leaves the input alone. Waiting diagnostics are dropped, chunk
// numbers cleared, the time stamp in the first 8 payload bytes of raw records zeroed, and the
// result of host log entries without payload set to 0. Everything else must still match in
// compare_held.
std::vector<StreamRecord> held_records(const std::vector<StreamRecord>& records) {
  std::vector<StreamRecord> out;
  for (const StreamRecord& r : records) {
    if (r.head.kind == PORTLOG_ENTRY_DIAGNOSTIC &&
        r.head.v.diagnostic.diag_class == PORTLOG_CLASS_WAITING)
      continue;
    StreamRecord& k = out.emplace_back(r);
    k.chunk = 0;
    if (k.head.kind == PORTLOG_ENTRY_RAW)
      std::fill_n(k.payload.begin(), std::min<size_t>(8, k.payload.size()), uint8_t(0));
    if (k.head.protocol == PORTLOG_PROTOCOL_HOST && k.head.kind == PORTLOG_ENTRY_LOG &&
        k.head.length == 0)
      k.head.result = 0;
  }
  return out;
}

// Compares whole heads, offsets and wire lengths included, where compare looks at single fields.
// Record numbers in the text count after waiting diagnostics are dropped. If one list is the start
// of the other, say 3 records against 5, the text describes the fourth record of the longer.
std::string compare_held(const std::vector<StreamRecord>& a, const std::vector<StreamRecord>& b) {
  const std::vector<StreamRecord> x = held_records(a), y = held_records(b);
  for (size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (std::memcmp(&x[i].head, &y[i].head, sizeof x[i].head) != 0 || x[i].payload != y[i].payload)
      return "record " + std::to_string(i) + ": " + describe_record(x[i]) + ", the other " +
             describe_record(y[i]);
  if (x.size() != y.size())
    return std::to_string(x.size()) + " records, the other " + std::to_string(y.size()) +
           (x.size() < y.size() ? ", next " + describe_record(y[x.size()])
                                : ", next " + describe_record(x[y.size()]));
  return "";
}

// Collects every fault instead of stopping at the first. Each total must equal the sum of its
// parts, and every byte must be accounted for: fed 100 plus carried 5 fits decoded 80, rejected
// 10, dropped 3 and pending 12.
std::string check_ledger(const portlog_ledger& l, uint64_t carried) {
  uint64_t decoded = 0, rejected = 0, dropped = 0;
  for (uint32_t k = 0; k < PORTLOG_ENTRY_KINDS; ++k) decoded += l.decoded_bytes[k];
  for (uint32_t c = 0; c < PORTLOG_REJECT_CLASSES; ++c) rejected += l.reject_bytes[c];
  for (uint32_t r = 0; r < PORTLOG_DROP_REASONS; ++r) dropped += l.drop_bytes[r];
  // Counts rejected records, not bytes, and is therefore held against the record count of the
  // reject kind.
  uint64_t rejects = 0;
  for (uint32_t c = 0; c < PORTLOG_REJECT_CLASSES; ++c) rejects += l.rejects[c];
  std::string off;
  if (decoded != l.decoded) off += "decoded bytes by kind do not add up; ";
  if (rejected != l.rejected) off += "reject bytes by class do not add up; ";
  if (dropped != l.dropped) off += "drop bytes by reason do not add up; ";
  if (rejects != l.records[PORTLOG_ENTRY_REJECT]) off += "rejects by class do not add up; ";
  if (l.fed + carried != l.decoded + l.rejected + l.dropped + l.pending)
    off += "fed " + std::to_string(l.fed) + (carried != 0 ? " + " + std::to_string(carried) : "") +
           " != decoded " + std::to_string(l.decoded) + " + rejected " +
           std::to_string(l.rejected) + " + dropped " + std::to_string(l.dropped) + " + pending " +
           std::to_string(l.pending);
  return off;
}

}  // namespace portlog::test
