// One input decoded in pieces, each on a stream of its own, and stitched by
// their states as portlog.h tells ("A stream's state"): the records and the
// ledger that one stream makes of the input whole, exactly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "equivalence.h"
#include "portlog.h"

namespace portlog::test {

struct SplitRun {
  std::vector<StreamRecord> records;  // `chunk`: its index among the whole input's chunks
  portlog_ledger ledger = {};         // the pieces' ledgers added up
  size_t guessed = 0;                 // pieces after the first whose guess held
  size_t redone = 0;                  // pieces decoded again from the state before them
  std::string fault;
};

// Decodes the input in the chunks given, in pieces that start at the chunk
// indices `starts` (ascending, each from 1 to chunks.size() - 1). Each piece
// after the first guesses its state from the `lookback` bytes before it, cut
// where the chunks are; the pieces are decoded as if at once, then checked
// in order, and a piece whose guess was not the state before it is decoded
// again from that state. `end`: the last chunk ends the input.
SplitRun split_records(uint32_t protocol, const portlog_table* table,
                       std::span<const uint8_t> bytes, const Chunks& chunks,
                       const std::vector<size_t>& starts, size_t lookback, uint32_t batch_size,
                       bool end);

// Empty when two runs handed over the same records, field for field, every
// diagnostic included (raw records' time stamps, taken as they are decoded,
// aside); otherwise where they first differ.
std::string compare_records(const std::vector<StreamRecord>& a, const std::vector<StreamRecord>& b);

// Empty when two ledgers are the same, otherwise the first value that
// differs. `waiting` false leaves out the counts of diagnostic records and of
// the waiting class, which count the lines of bytes waiting too.
std::string ledger_difference(portlog_ledger a, portlog_ledger b, bool waiting = true);

}  // namespace portlog::test
