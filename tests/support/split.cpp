/*
 * Decodes an input on several streams, joins their results, and compares two runs' records or
 * ledgers. split_records groups the chunks into pieces; guess gives each later piece a starting
 * state, and decode_piece fills in its records, ledger and end state. A second pass goes through
 * the pieces in order, holding each guess against the end state of the piece before, which by then
 * is settled. Only what passes there is joined to the run.
 */
#include "split.h"

#include <algorithm>
#include <cstring>

namespace portlog::test {
namespace {

using State = std::vector<uint8_t>;

// Trims the buffer to the n bytes reported, so that comparing two states with == compares just
// their content. After a failure the buffer is still at full size and holds no state.
bool state_of(const portlog_stream* s, State& state) {
  state.resize(PORTLOG_STATE_SIZE);
  uint32_t n = 0;
  if (portlog_stream_state(s, state.data(), uint32_t(state.size()), &n) != PORTLOG_OK) return false;
  state.resize(n);
  return true;
}

// The chunks of bytes [from, to) of the input: cut where its chunks are, the
// first one short when `from` falls inside a chunk.
Chunks chunks_between(const Chunks& chunks, size_t from, size_t to) {
  Chunks out;
  size_t at = 0;
  for (const size_t n : chunks) {
    // Chunks of 4, 4 and 4 with `from` 6 and `to` 12 give 2 and 4: the first ends before 6, the
    // second is cut to bytes 6 to 8. A chunk outside the range, or an empty one, has a >= b and is
    // left out.
    const size_t a = std::max(at, from), b = std::min(at + n, to);
    if (a < b) out.push_back(b - a);
    at += n;
  }
  return out;
}

// Adds the ledgers as flat arrays of 64-bit counters, so a field of another width would break the
// sum.
void add_ledger(portlog_ledger& to, const portlog_ledger& piece) {
  uint64_t x[sizeof to / 8], y[sizeof piece / 8];
  std::memcpy(x, &to, sizeof to);
  std::memcpy(y, &piece, sizeof piece);
  for (size_t i = 0; i < sizeof to / 8; ++i) x[i] += y[i];
  std::memcpy(&to, x, sizeof to);
  // Pending bytes are a level, not a count: those left by one piece are carried into the next.
  // With 5 pending after the first and 3 after the second the total is 3, not 8, so pieces must be
  // added in input order.
  to.pending = piece.pending;
}

// One piece: its chunks decoded on a stream resumed from `start` (or opened
// at the input's start), its records, its ledger and the state it ends in.
struct Piece {
  size_t first_chunk = 0, offset = 0;
  Chunks chunks;
  bool last = false;
  // The guess stays empty for the first piece, which needs none.
  State guess, end_state;
  std::vector<StreamRecord> records;
  portlog_ledger ledger = {};
};

// Replaces the piece's records and end state, so a second call on the same piece leaves nothing of
// the first attempt behind.
bool decode_piece(uint32_t protocol, const portlog_table* table, std::span<const uint8_t> bytes,
                  const State* start, uint32_t batch_size, Piece& p, std::string& fault) {
  portlog_stream* s = nullptr;
  const int32_t r = start == nullptr
                        ? portlog_stream_open(protocol, table, &s)
                        : portlog_stream_resume(table, start->data(), uint32_t(start->size()), &s);
  if (r != PORTLOG_OK) {
    fault = "piece at chunk " + std::to_string(p.first_chunk) + ": no stream (" +
            std::to_string(r) + ")";
    return false;
  }
  std::string ledger_fault;
  size_t length = 0;
  for (const size_t n : p.chunks) length += n;
  p.records = stream_records(s, bytes.subspan(p.offset, length), p.chunks, batch_size, p.last,
                             &ledger_fault);
  // The stream counted its chunks from 0; chunk 1 of a piece that starts at chunk 3 becomes 4.
  for (StreamRecord& rec : p.records) rec.chunk += p.first_chunk;
  portlog_stream_ledger(s, &p.ledger);
  const bool stated = state_of(s, p.end_state);
  // Ledger and state have to be read before the close, and the close comes before the faults are
  // looked at, so that neither outcome leaks the stream.
  portlog_stream_close(s);
  if (!ledger_fault.empty() || !stated) {
    fault = "piece at chunk " + std::to_string(p.first_chunk) + ": " +
            (stated ? ledger_fault : "no state");
    return false;
  }
  return true;
}

// A piece's guess: the state of a stream fed the `lookback` bytes before it.
bool guess(uint32_t protocol, const portlog_table* table, std::span<const uint8_t> bytes,
           const Chunks& chunks, size_t lookback, Piece& p) {
  // Clamped at 0, as the unsigned subtraction would wrap: offset 100 starts at 70 with a lookback
  // of 30, and at 0 with one of 500.
  const size_t from = p.offset > lookback ? p.offset - lookback : 0;
  portlog_stream* s = nullptr;
  if (portlog_stream_open_at(protocol, table, from, &s) != PORTLOG_OK) return false;
  // The records are dropped; the run is only for the state it leaves. The input is not marked as
  // ended, since the piece itself follows.
  stream_records(s, bytes.subspan(from, p.offset - from), chunks_between(chunks, from, p.offset),
                 PORTLOG_BATCH_MIN_SIZE);
  const bool stated = state_of(s, p.guess);
  portlog_stream_close(s);
  return stated;
}

}  // namespace

SplitRun split_records(uint32_t protocol, const portlog_table* table,
                       std::span<const uint8_t> bytes, const Chunks& chunks,
                       const std::vector<size_t>& starts, size_t lookback, uint32_t batch_size,
                       bool end) {
  SplitRun run;
  std::vector<Piece> pieces;
  size_t offset = 0;
  for (size_t k = 0, next = 0; k < chunks.size(); offset += chunks[k++]) {
    // Chunk 0 opens a piece without using up a start. Five chunks with starts 2 and 4 give the
    // pieces 0-1, 2-3 and 4. A start out of order would never match and would block those after
    // it.
    if (pieces.empty() || (next < starts.size() && starts[next] == k)) {
      if (!pieces.empty()) ++next;
      Piece& p = pieces.emplace_back();
      p.first_chunk = k;
      p.offset = offset;
    }
    pieces.back().chunks.push_back(chunks[k]);
  }
  // Without chunks there is still one empty piece, so that `end` has a stream to act on.
  if (pieces.empty()) pieces.emplace_back();
  pieces.back().last = end;
  // As if at once: each piece from its guess.
  for (size_t k = 0; k < pieces.size(); ++k) {
    Piece& p = pieces[k];
    if (k != 0 && !guess(protocol, table, bytes, chunks, lookback, p)) {
      run.fault = "no guess for the piece at chunk " + std::to_string(p.first_chunk);
      return run;
    }
    if (!decode_piece(protocol, table, bytes, k == 0 ? nullptr : &p.guess, batch_size, p,
                      run.fault))
      return run;
  }
  // In order: a guess that was not the state before it is decoded again.
  for (size_t k = 0; k < pieces.size(); ++k) {
    Piece& p = pieces[k];
    if (k != 0) {
      // Taken after the piece before was itself checked and perhaps redone; its first end state
      // may have come from a wrong guess.
      const State& before = pieces[k - 1].end_state;
      if (p.guess == before) {
        ++run.guessed;
      } else {
        ++run.redone;
        if (!decode_piece(protocol, table, bytes, &before, batch_size, p, run.fault)) return run;
      }
    }
    run.records.insert(run.records.end(), p.records.begin(), p.records.end());
    add_ledger(run.ledger, p.ledger);
  }
  return run;
}

std::string compare_records(const std::vector<StreamRecord>& a,
                            const std::vector<StreamRecord>& b) {
  const auto unstamped = [](StreamRecord r) {
    // Works on a copy, and the min keeps the fill inside a payload shorter than 8 bytes.
    if (r.head.kind == PORTLOG_ENTRY_RAW)
      std::fill_n(r.payload.begin(), std::min<size_t>(8, r.payload.size()), uint8_t(0));
    return r;
  };
  const auto describe = [](const StreamRecord& r) {
    return "chunk " + std::to_string(r.chunk) + " kind " + std::to_string(r.head.kind) +
           " offset " + std::to_string(r.head.offset) + " code " + std::to_string(r.head.code) +
           " result " + std::to_string(r.head.result);
  };
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const StreamRecord x = unstamped(a[i]), y = unstamped(b[i]);
    if (x.chunk != y.chunk || std::memcmp(&x.head, &y.head, sizeof x.head) != 0 ||
        x.payload != y.payload)
      return "record " + std::to_string(i) + ": " + describe(x) + ", the other " + describe(y);
  }
  if (a.size() != b.size())
    return std::to_string(a.size()) + " records, the other " + std::to_string(b.size());
  return "";
}

std::string ledger_difference(portlog_ledger a, portlog_ledger b, bool waiting) {
  if (!waiting) {
    a.records[PORTLOG_ENTRY_DIAGNOSTIC] = b.records[PORTLOG_ENTRY_DIAGNOSTIC] = 0;
    a.diagnostics[PORTLOG_CLASS_WAITING] = b.diagnostics[PORTLOG_CLASS_WAITING] = 0;
  }
  // Ties the ledger's size to the table below: a field added to the ledger stops the build until
  // it is counted here.
  static_assert(sizeof a == 8 * (5 + 2 * PORTLOG_ENTRY_KINDS + 2 * PORTLOG_REJECT_CLASSES +
                                 2 * PORTLOG_DROP_REASONS + PORTLOG_CLASSES));
  uint64_t x[sizeof a / 8], y[sizeof b / 8];
  std::memcpy(x, &a, sizeof a);
  std::memcpy(y, &b, sizeof b);
  const struct {
    const char* name;
    size_t count;
  } parts[] = {{"fed", 1},
               {"decoded", 1},
               {"rejected", 1},
               {"dropped", 1},
               {"pending", 1},
               {"records", PORTLOG_ENTRY_KINDS},
               {"decoded_bytes", PORTLOG_ENTRY_KINDS},
               {"rejects", PORTLOG_REJECT_CLASSES},
               {"reject_bytes", PORTLOG_REJECT_CLASSES},
               {"drops", PORTLOG_DROP_REASONS},
               {"drop_bytes", PORTLOG_DROP_REASONS},
               {"diagnostics", PORTLOG_CLASSES}};
  size_t at = 0;
  // `at` runs on through all parts while `i` restarts in each, so word 5, the first after the five
  // single values, is named records[0].
  for (const auto& part : parts)
    for (size_t i = 0; i < part.count; ++i, ++at)
      if (x[at] != y[at])
        return std::string(part.name) + "[" + std::to_string(i) + "] " + std::to_string(x[at]) +
               ", the other " + std::to_string(y[at]);
  return "";
}

}  // namespace portlog::test
