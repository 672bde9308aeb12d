// pySoclogAnalyze on hostile streams.
//
// Driven as a caller does: each chunk, then count 0 while the result is not 0
// or the header values it presets (parameters 4 and 9) changed, since an
// empty frame also returns 0. Every result must be documented and the
// parameters written exactly as documented for it; a count-0 call that
// returns something or decodes a frame must consume buffered bytes. When no
// chunk but the last ends on a flag, the entries must be the same as for the
// whole stream in one chunk. Afterwards every copy of a valid frame must
// decode, however it is split, and nothing but a kept flag stays buffered.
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
  Area value0{8};
  Area value20{2};
  Area tag{PORTLOG_SOC_SOURCE_TAG_SIZE};
  Area value23{1};
  Area value22{1};
  Area kind{4};
  Area value8{4};
};
Outputs* areas;

struct Entry {
  int32_t result;
  std::string bytes;   // the payload or text (empty when nothing was written)
  std::string header;  // value0, value20, value22, value23, kind; value8 or the tag
  bool operator==(const Entry&) const = default;
};

Entry recovery_entry;
encode::ByteVec recovery_frame;

struct Call {
  int32_t result;
  bool decoded;
};

void check_tag(const SocSourceTag& tag) {
  FUZZ_CHECK(tag.length >= 1 && tag.length <= 9, "tag length %u", tag.length);
  for (unsigned k = 0; k < 8; ++k) {
    FUZZ_CHECK(tag.name[k] < 0x80, "tag character %02x", tag.name[k]);
    FUZZ_CHECK((k + 1u < tag.length) == (tag.name[k] != 0), "tag character %u of length %u: %02x",
               k, tag.length, tag.name[k]);
  }
}

Call call(Bytes chunk, std::vector<Entry>& entries) {
  Outputs& o = *areas;
  o.out.mark(unwritten, kMarkedHead);
  for (Area* a : {&o.value0, &o.value20, &o.tag, &o.value23, &o.value22, &o.kind, &o.value8})
    a->mark(unwritten);
  const Chunk data(chunk);
  const uint32_t before = rxBuffer.len;
  const int32_t r =
      pySoclogAnalyze(data.data(), data.size(), o.out.data(), o.value0.as<uint64_t>(),
                      o.value20.as<uint16_t>(), o.tag.as<SocSourceTag>(), o.value23.data(),
                      o.value22.data(), o.kind.as<uint32_t>(), o.value8.as<uint32_t>());
  FUZZ_CHECK(r >= -1 || r == -4 || r == -5, "result %d", r);
  FUZZ_CHECK(r <= int32_t(PORTLOG_TEXT_CAPACITY), "result %d", r);

  // A frame that passed its CRC check writes offsets 0, 20, 22, 23 and the
  // kind (any one of them may hold the preset byte).
  const bool header_written = !o.value0.marked(unwritten) || !o.value20.marked(unwritten) ||
                              !o.value22.marked(unwritten) || !o.value23.marked(unwritten) ||
                              !o.kind.marked(unwritten);
  const bool out_untouched = o.out.marked(unwritten, kMarkedHead);
  Call c{r, header_written};
  if (chunk.empty() && (r != 0 || header_written))
    FUZZ_CHECK(rxBuffer.len < before, "result %d without consuming (%u bytes)", r, before);

  if (!header_written) {
    FUZZ_CHECK(out_untouched && o.tag.marked(unwritten) && o.value8.marked(unwritten) &&
                   o.value20.marked(unwritten) && o.value22.marked(unwritten) &&
                   o.value23.marked(unwritten),
               "result %d wrote an output without a frame", r);
    // Nothing buffered is ever dropped whole: -1 comes with a frame's header.
    FUZZ_CHECK(r == 0 || r == -4 || r == -5, "result %d without a frame", r);
    if (r != 0) entries.push_back({r, {}, {}});
    return c;
  }
  FUZZ_CHECK(r >= -1, "result %d for a frame that passed its check", r);
  Entry e{r,
          {},
          str(o.value0.data(), 8) + str(o.value20.data(), 2) + str(o.value22.data(), 1) +
              str(o.value23.data(), 1) + str(o.kind.data(), 4)};
  const uint32_t kind = *o.kind.as<uint32_t>();
  if (kind != 0) {
    // A data frame: the payload, at most what the frame holds.
    FUZZ_CHECK(r >= 0 && uint32_t(r) <= PORTLOG_SOC_MAX_DATA, "data frame result %d", r);
    FUZZ_CHECK(o.tag.marked(unwritten), "data frame wrote the tag");
    FUZZ_CHECK(frameBuffer.len >= 24u + uint32_t(r) &&
                   std::memcmp(o.out.data(), frameBuffer.data + 24, size_t(r)) == 0,
               "data frame payload of %d bytes differs from the frame", r);
    e.bytes = str(o.out.data(), size_t(r));
    e.header += str(o.value8.data(), 4);
  } else {
    FUZZ_CHECK(kind == 0, "kind %08x", kind);
    FUZZ_CHECK(o.value8.marked(unwritten), "log line wrote value8");
    check_tag(*o.tag.as<SocSourceTag>());
    if (r == -1) FUZZ_CHECK(out_untouched, "misaligned log line wrote text");
    if (r > 0 && !out_untouched) e.bytes = str(o.out.data(), size_t(r));
    e.header += str(o.tag.data(), PORTLOG_SOC_SOURCE_TAG_SIZE);
  }
  entries.push_back(e);
  // A text that lost its line ends and came out empty leaves NUL bytes in
  // the area and the result is the payload length: what lies past the NULs
  // was not written. Clear what this call may have written (at most the
  // result and two line ends) so that no call sees bytes of an earlier one.
  const size_t most = r > 0 ? size_t(r) + 2 : 2;
  const size_t written = most < o.out.size() ? most : o.out.size();
  if (written > kMarkedHead) std::memset(o.out.data() + kMarkedHead, 0, written - kMarkedHead);
  return c;
}

struct FeedState {
  std::vector<Entry> entries;
};

void feed(Bytes chunk, FeedState& s) {
  for (Call c = call(chunk, s.entries);; c = call({}, s.entries))
    if (c.result == 0 && !c.decoded) break;
}

FeedState decode(Chunker& chunker, Bytes stream, bool with_actions,
                 FeedSummary* summary = nullptr) {
  FeedState s;
  const FeedSummary f = feed_stream(
      chunker, stream, with_actions, 0xA5, [&](Bytes chunk, size_t) { feed(chunk, s); },
      [] { pyCommonlogInit(); });
  if (summary) *summary = f;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  areas = new Outputs;
  areas->out.mark(0);
  using encode::ArgBlock;
  // Flag and escape bytes in every part of the frame, the CRC included.
  encode::SocHeader h;
  h.value0 = 0xA5A6A5A6A5A6A5A6ull;
  h.word8 = encode::soc_name_word("fuzzer", 0xA5);
  h.value20 = 0xA6A5;
  h.value22 = 0xA5;
  h.value23 = 0xA6;
  recovery_frame = encode::soc_frame(
      h, encode::soc_line_payload("recovered %u %s\r\n", ArgBlock().u32(0xA5A6).text("\xA5\xA6")));
  const std::string text = "recovered 42406 \xA5\xA6";
  std::string header;
  for (int i = 0; i < 8; ++i) header += char(uint8_t(h.value0 >> (8 * i)));
  header += "\xA5\xA6\xA5\xA6";
  header += std::string(4, '\0');  // kind 0: a log line
  header += std::string("fuzzer\0\0", 8) + char(7) + char(0xA5);
  recovery_entry = {int32_t(text.size()), text, header};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pick_unwritten(data, size);
  pyCommonlogInit();
  Chunker chunker(data, size);
  FeedSummary summary;
  const FeedState run = decode(chunker, chunker.stream(), true, &summary);

  // Recovery: three copies of a valid frame split as the input says, then
  // two more in one chunk. Damage costs nothing behind it: all five decode.
  FeedState after;
  feed_copies(chunker, recovery_frame, 3, 0xA5, [&](Bytes chunk) { feed(chunk, after); });
  Chunker one_chunk(nullptr, 0);
  feed_copies(one_chunk, recovery_frame, 2, 0xA5, [&](Bytes chunk) { feed(chunk, after); });
  check_recovered(after.entries, 5, recovery_entry, bytes_held(legacy_state()));

  // The same entries for the stream in one chunk.
  if (!summary.actions && !summary.chunk_ended_on_flag) {
    pyCommonlogInit();
    Chunker whole(nullptr, 0);
    FUZZ_CHECK(decode(whole, chunker.stream(), false).entries == run.entries,
               "entries depend on the split");
  }
  return 0;
}
