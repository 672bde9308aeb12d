// pyCommonlogAnalyze on hostile streams.
//
// The input is split into chunks (see Chunker) and fed as a caller does: each
// chunk, then count 0 while the result is not 0. Every call's result must be
// one the header documents and its areas must be written as documented. A
// call with count 0 that returns something must consume buffered bytes.
// When no chunk but the last ends on a flag, the entries must be the same as
// for the whole stream in one chunk. Afterwards three copies of a valid frame
// must decode, however they are split, and nothing but a kept flag stays
// buffered.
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
  Area text{PORTLOG_TEXT_CAPACITY};
  Area lead{PORTLOG_COMMON_LEAD_SIZE};
  Area tag{PORTLOG_SOURCE_TAG_SIZE};
  Area raw{PORTLOG_COMMON_RAW_CAPACITY};
};
Outputs* areas;

struct Entry {
  int32_t result;
  std::string bytes;  // the text (empty when none was written), or the raw frame
  std::string lead, tag;
  bool operator==(const Entry&) const = default;
};

Entry recovery_entry;
encode::ByteVec recovery_frame;

int32_t call(Bytes chunk, std::vector<Entry>& entries) {
  Outputs& o = *areas;
  o.text.mark(unwritten, kMarkedHead);
  o.lead.mark(unwritten);
  o.tag.mark(unwritten);
  o.raw.mark(unwritten, kMarkedHead);
  const Chunk data(chunk);
  const uint32_t before = rxBuffer.len;
  const int32_t r = pyCommonlogAnalyze(data.data(), data.size(), o.text.as<char>(), o.lead.data(),
                                       o.tag.as<SourceTag>(), o.raw.data());
  if (chunk.empty() && r != 0)
    FUZZ_CHECK(rxBuffer.len < before, "result %d without consuming (%u bytes)", r, before);

  const bool text_untouched = o.text.marked(unwritten, kMarkedHead);
  if (r == 0) {
    FUZZ_CHECK(text_untouched && o.lead.marked(unwritten) && o.tag.marked(unwritten) &&
                   o.raw.marked(unwritten, kMarkedHead),
               "result 0 wrote an area");
    return 0;
  }
  Entry e{r, {}, {}, {}};
  if (r > 0) {
    FUZZ_CHECK(uint32_t(r) <= PORTLOG_TEXT_CAPACITY, "result %d", r);
    FUZZ_CHECK(o.raw.marked(unwritten, kMarkedHead), "decoded frame wrote the raw area");
    const SourceTag& tag = *o.tag.as<SourceTag>();
    FUZZ_CHECK(tag.slash == '/' && tag.level == 'D', "tag %02x %02x", tag.slash, tag.level);
    for (const uint8_t c : tag.name) FUZZ_CHECK(c < 0x80, "tag character %02x", c);
    if (!text_untouched) e.bytes = str(o.text.data(), size_t(r));
    e.lead = str(o.lead.data(), PORTLOG_COMMON_LEAD_SIZE);
    e.tag = str(o.tag.data(), PORTLOG_SOURCE_TAG_SIZE);
  } else {
    FUZZ_CHECK(text_untouched && o.lead.marked(unwritten) && o.tag.marked(unwritten),
               "result %d wrote the text, lead or tag", r);
    if (r == PORTLOG_COMMON_BAD_FRAME) {
      FUZZ_CHECK(o.raw.marked(unwritten, kMarkedHead), "bad frame wrote the raw area");
    } else {
      FUZZ_CHECK(r >= -int32_t(PORTLOG_COMMON_RAW_CAPACITY) && (-r) % 4 != 0, "result %d", r);
      const uint32_t f = uint32_t(-r);
      FUZZ_CHECK(frameBuffer.len == f && std::memcmp(o.raw.data(), frameBuffer.data, f) == 0,
                 "raw area differs from the frame of %u bytes", f);
      e.bytes = str(o.raw.data(), f);
    }
  }
  entries.push_back(e);
  return r;
}

void feed(Bytes chunk, std::vector<Entry>& entries) {
  for (int32_t r = call(chunk, entries); r != 0;) r = call({}, entries);
}

std::vector<Entry> decode(Chunker& chunker, Bytes stream, bool with_actions,
                          FeedSummary* summary = nullptr) {
  std::vector<Entry> entries;
  const FeedSummary s = feed_stream(
      chunker, stream, with_actions, 0x7E, [&](Bytes chunk, size_t) { feed(chunk, entries); },
      [] { pyCommonlogInit(); });
  if (summary) *summary = s;
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  areas = new Outputs;
  using encode::ArgBlock;
  // Flag and escape bytes in every part of the frame.
  const uint64_t lead = 0x7E7D7E7D01020304ull;
  recovery_frame = encode::common_frame(lead, encode::source_word("FUZZ"), "recovered %u %s~}",
                                        ArgBlock().u32(0x7E7D).counted("}~"));
  const std::string text = "recovered 32381 }~~}";
  uint8_t lead_bytes[8];
  for (int i = 0; i < 8; ++i) lead_bytes[i] = uint8_t(lead >> (8 * i));
  recovery_entry = {int32_t(text.size()), text, str(lead_bytes, 8), "FUZZ/D"};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pick_unwritten(data, size);
  pyCommonlogInit();
  Chunker chunker(data, size);
  FeedSummary summary;
  const std::vector<Entry> entries = decode(chunker, chunker.stream(), true, &summary);

  // Recovery: three copies of a valid frame, split as the input says.
  std::vector<Entry> after;
  feed_copies(chunker, recovery_frame, 3, 0x7E, [&](Bytes chunk) { feed(chunk, after); });
  check_recovered(after, 3, recovery_entry, bytes_held(legacy_state()));

  // The same entries for the stream in one chunk.
  if (!summary.actions && !summary.chunk_ended_on_flag) {
    pyCommonlogInit();
    Chunker whole(nullptr, 0);
    FUZZ_CHECK(decode(whole, chunker.stream(), false) == entries, "entries depend on the split");
  }
  return 0;
}
