// pyAnalyzeDiag on hostile streams, with a small trace table.
//
// Driven as a caller does: each chunk, then count 0 while the result is not
// 0. Every result must be documented and the parameters written exactly as
// documented for it; a count-0 call that returns something must consume
// buffered bytes. When no chunk but the last ends on a flag, the entries must
// be the same as for the whole stream in one chunk. Afterwards every copy of
// a valid frame must decode, however it is split, and nothing but a kept flag
// stays buffered.
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/framer.h"
#include "encode.h"
#include "fuzz_support.h"
#include "legacy/legacy_state.h"
#include "stream_driver.h"

using namespace portlog;
using namespace portlog::fuzz;

namespace {

struct Outputs {
  Area out{PORTLOG_TEXT_CAPACITY};
  Area word12{4};
  Area word0{4};
  Area tag{PORTLOG_SOURCE_TAG_SIZE};
  Area trace_id{4};
  Area not_diag{4};
};
Outputs* areas;

void set_up() {
  pyCommonlogInit();
  load_fuzz_table();
}

struct Entry {
  int32_t result;
  std::string bytes;   // the text, or a record without its time stamp
  std::string header;  // word0, word12, tag, trace id, not-diag flag
  bool operator==(const Entry&) const = default;
};

Entry recovery_entry;
encode::ByteVec recovery_frame;

int32_t call(Bytes chunk, std::vector<Entry>& entries) {
  Outputs& o = *areas;
  o.out.mark(unwritten, kMarkedHead);
  for (Area* a : {&o.word12, &o.word0, &o.tag, &o.trace_id, &o.not_diag}) a->mark(unwritten);
  const Chunk data(chunk);
  const uint32_t before = rxBuffer.len;
  const int32_t r = pyAnalyzeDiag(data.data(), data.size(), o.out.data(), o.word12.as<uint32_t>(),
                                  o.word0.as<uint32_t>(), o.tag.as<SourceTag>(),
                                  o.trace_id.as<uint32_t>(), o.not_diag.as<uint32_t>());
  FUZZ_CHECK(r >= -4 && r <= int32_t(PORTLOG_TEXT_CAPACITY), "result %d", r);
  if (chunk.empty() && r != 0)
    FUZZ_CHECK(rxBuffer.len < before, "result %d without consuming (%u bytes)", r, before);

  const uint32_t id = *o.trace_id.as<uint32_t>();
  const uint32_t not_diag = *o.not_diag.as<uint32_t>();
  const bool words = !o.word0.marked(unwritten) || !o.word12.marked(unwritten);
  const bool tag = !o.tag.marked(unwritten);
  const bool out = !o.out.marked(unwritten, kMarkedHead);
  FUZZ_CHECK(not_diag <= 1, "not-diag flag %u", not_diag);
  if (not_diag) FUZZ_CHECK(r == 1, "result %d with the not-diag flag", r);
  if (r <= 0 || not_diag) {
    FUZZ_CHECK(!out && (r == -1 || !words), "result %d wrote the text or header words", r);
    if (r == 0 || r == -3 || not_diag)
      FUZZ_CHECK(!tag && id == 0, "result %d wrote tag or identifier", r);
  }
  if (r == -4 && tag) {
    // Too short for its trace identifier, or for the raw record it names.
    check_source_tag(*o.tag.as<SourceTag>());
    FUZZ_CHECK(id == 0 || id == PORTLOG_RAW_RECORD_ID, "result -4 with identifier %08x", id);
  }
  if (r == -4 && !tag) FUZZ_CHECK(id == 0, "result -4 with identifier %08x", id);
  if (r == -2) {
    check_source_tag(*o.tag.as<SourceTag>());
    FUZZ_CHECK(!in_fuzz_table(id), "identifier %08x is in the table", id);
  }
  if (r == -1 && (words || tag || id != 0)) {
    // An inline text without a NUL in a misaligned frame.
    FUZZ_CHECK(id == 0, "misaligned frame with identifier %08x", id);
    check_source_tag(*o.tag.as<SourceTag>());
  }
  if (r > 0 && !not_diag) {
    check_source_tag(*o.tag.as<SourceTag>());
    if (id != 0) FUZZ_CHECK(in_fuzz_table(id), "identifier %08x is not in the table", id);
    if (id == PORTLOG_RAW_RECORD_ID) {
      FUZZ_CHECK(r >= 16 && r <= int32_t(PORTLOG_MAX_FRAME) - 30 + 16, "record result %d", r);
      const uint32_t n = le32_at(Bytes(o.out.data(), 16), 8);
      FUZZ_CHECK(n == uint32_t(r) - 16 && le32_at(Bytes(o.out.data(), 16), 12) == n,
                 "record of result %d holds lengths %u and %u", r, n,
                 le32_at(Bytes(o.out.data(), 16), 12));
      FUZZ_CHECK(le32_at(Bytes(o.out.data(), 16), 4) < 1000000u, "microseconds out of range");
    }
  }
  if (r == 0) return 0;
  // Nothing buffered is ever dropped whole: -1 comes with the header words.
  FUZZ_CHECK(r != -1 || words, "result -1 without a frame");

  Entry e{r, {}, {}};
  if (r > 0 && id == PORTLOG_RAW_RECORD_ID && !not_diag) {
    e.bytes = str(o.out.data() + 8, size_t(r) - 8);
  } else if (r > 0 && out) {
    e.bytes = str(o.out.data(), size_t(r));
  }
  if (words) e.header = str(o.word0.data(), 4) + str(o.word12.data(), 4);
  if (tag) e.header += str(o.tag.data(), PORTLOG_SOURCE_TAG_SIZE);
  e.header += str(&id, 4) + str(&not_diag, 4);
  entries.push_back(e);
  return r;
}

struct FeedState {
  std::vector<Entry> entries;
};

void feed(Bytes chunk, FeedState& s) {
  for (int32_t r = call(chunk, s.entries); r != 0; r = call({}, s.entries)) {
  }
}

FeedState decode(Chunker& chunker, Bytes stream, bool with_actions,
                 FeedSummary* summary = nullptr) {
  FeedState s;
  const FeedSummary f = feed_stream(
      chunker, stream, with_actions, 0x7E, [&](Bytes chunk, size_t) { feed(chunk, s); }, set_up);
  if (summary) *summary = f;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  areas = new Outputs;
  using encode::ArgBlock;
  // Flag and escape bytes in every part of the frame.
  encode::DiagHeader h;
  h.word0 = 0x7E7D7E7D;
  h.word12 = 0x5E5D7D7E;
  h.source = encode::source_word("DIAG", 5);
  recovery_frame = encode::diag_text_frame(h, "recovered %u %s",
                                           ArgBlock().u32(0x7E7D).text("~}").u32(0x7D7E7D7E));
  const std::string text = "recovered 32381 ~}";
  const uint32_t zero = 0;
  recovery_entry = {
      int32_t(text.size()), text,
      str(&h.word0, 4) + str(&h.word12, 4) + "DIAG/V" + str(&zero, 4) + str(&zero, 4)};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pick_unwritten(data, size);
  set_up();
  Chunker chunker(data, size);
  FeedSummary summary;
  const FeedState run = decode(chunker, chunker.stream(), true, &summary);

  // Recovery: three copies of a valid frame split as the input says, then
  // two more in one chunk. Damage costs nothing behind it: all five decode.
  FeedState after;
  feed_copies(chunker, recovery_frame, 3, 0x7E, [&](Bytes chunk) { feed(chunk, after); });
  Chunker one_chunk(nullptr, 0);
  feed_copies(one_chunk, recovery_frame, 2, 0x7E, [&](Bytes chunk) { feed(chunk, after); });
  check_recovered(after.entries, 5, recovery_entry, bytes_held(legacy_state()));

  // The same entries for the stream in one chunk.
  if (!summary.actions && !summary.chunk_ended_on_flag) {
    set_up();
    Chunker whole(nullptr, 0);
    FUZZ_CHECK(decode(whole, chunker.stream(), false).entries == run.entries,
               "entries depend on the split");
  }
  return 0;
}
