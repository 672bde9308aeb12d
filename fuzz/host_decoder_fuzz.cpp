// pyAnalyzeHost on hostile streams, with a small trace table.
//
// Driven as a caller does: each chunk, then count 0 until the need-more flag
// is set. Every result must be documented and the parameters written exactly
// as documented for it; a call that leaves need-more clear must consume
// pending bytes, and one that sets it must return what is pending, never more
// than the longest packet less one byte. Since a packet is judged only once
// all of it is pending, the packets decoded and rejected must be the same
// for the stream in one chunk. Afterwards copies of a valid packet that
// holds no other 0xAD must decode: every copy when nothing was pending, and
// otherwise every copy that starts 8,322 bytes or more after the damage.
#include <string>
#include <vector>

#include "core/buffers.h"
#include "encode.h"
#include "fuzz_support.h"
#include "legacy/legacy_state.h"
#include "stream_driver.h"

using namespace portlog;
using namespace portlog::fuzz;

namespace {

// The most a packet whose head is pending can reach past the pending bytes.
constexpr uint32_t kLongestPacket = PORTLOG_HOST_MAX_LENGTH + 4;

struct Outputs {
  Area out{PORTLOG_TEXT_CAPACITY};
  Area value6{4};
  Area value4{4};
  Area tag{PORTLOG_SOURCE_TAG_SIZE};
  Area trace_id{4};
  Area need_more{1};
  Area time_flag{1};
  Area ff_flag{1};
  Area fd_byte{1};
  Area fe_byte{1};
  Area count{2};
  Area ff_value{4};
};
Outputs* areas;

void set_up() {
  pyCommonlogInit();
  load_fuzz_table();
}

struct Entry {
  int32_t result;      // -1000: a trace entry with no text (its result is the bytes pending)
  std::string bytes;   // what the output area received (a record without its time stamp)
  std::string fields;  // every other parameter
  bool operator==(const Entry&) const = default;
};
constexpr int32_t kPendingResult = -1000;

encode::ByteVec recovery_packet;

struct Call {
  int32_t result;
  bool need_more;
};

// One call; decoded and rejected packets are added to `entries`.
Call call(Bytes chunk, std::vector<Entry>& entries) {
  Outputs& o = *areas;
  o.out.mark(unwritten, kMarkedHead);
  for (Area* a : {&o.value6, &o.value4, &o.tag, &o.trace_id, &o.need_more, &o.time_flag, &o.ff_flag,
                  &o.fd_byte, &o.fe_byte, &o.count, &o.ff_value})
    a->mark(unwritten);
  const Chunk data(chunk);
  const uint32_t before = frameBuffer.len + data.size();
  const int32_t r =
      pyAnalyzeHost(data.data(), data.size(), o.out.data(), o.value6.as<uint32_t>(),
                    o.value4.as<uint32_t>(), o.tag.as<SourceTag>(), o.trace_id.as<uint32_t>(),
                    o.need_more.data(), o.time_flag.data(), o.ff_flag.data(), o.fd_byte.data(),
                    o.fe_byte.data(), o.count.as<uint16_t>(), o.ff_value.as<uint32_t>());
  const uint8_t need_more = *o.need_more.data();
  const uint8_t time_flag = *o.time_flag.data();
  const uint8_t ff_flag = *o.ff_flag.data();
  const uint16_t count = *o.count.as<uint16_t>();
  const uint32_t id = *o.trace_id.as<uint32_t>();
  const bool out = !o.out.marked(unwritten, kMarkedHead);
  const bool values = !o.value4.marked(unwritten) || !o.value6.marked(unwritten);
  const bool tag = !o.tag.marked(unwritten);
  const bool ff_value = !o.ff_value.marked(unwritten);
  FUZZ_CHECK(need_more <= 1 && time_flag <= 1 && ff_flag <= 1, "flags %u %u %u", need_more,
             time_flag, ff_flag);
  // An 0xFD event that carries its count alone hands on any 16-bit count; one
  // whose bytes were copied says how many, within the packet.
  FUZZ_CHECK(!out || count <= PORTLOG_HOST_MAX_LENGTH, "count %u", count);

  if (need_more) {
    FUZZ_CHECK(r >= 0 && uint32_t(r) == frameBuffer.len && uint32_t(r) < kLongestPacket,
               "need-more with result %d, %u bytes pending", r, frameBuffer.len);
    FUZZ_CHECK(!out && !values && !tag && !ff_value && !time_flag && !ff_flag && count == 0 &&
                   id == 0 && *o.fd_byte.data() == 0 && *o.fe_byte.data() == 0,
               "need-more wrote an output");
    return {r, true};
  }
  FUZZ_CHECK(frameBuffer.len < before, "result %d without consuming (%u bytes)", r, before);
  FUZZ_CHECK(r >= -8 && r <= int32_t(PORTLOG_TEXT_CAPACITY), "result %d", r);
  if (r < 0) {
    FUZZ_CHECK(!out && !values && !time_flag && !ff_flag && !ff_value && count == 0,
               "result %d wrote an output", r);
    if (r == -8) {
      check_source_tag(*o.tag.as<SourceTag>());
      FUZZ_CHECK(!in_fuzz_table(id), "identifier %08x is in the table", id);
    } else if (r == -5 && id == PORTLOG_RAW_RECORD_ID) {
      check_source_tag(*o.tag.as<SourceTag>());  // a raw record too short for its count
    } else {
      FUZZ_CHECK(!tag && id == 0, "result %d wrote the tag or identifier", r);
    }
  } else if (time_flag) {
    FUZZ_CHECK(r >= 33 && r < int32_t(PORTLOG_HOST_TIME_LINE_CAPACITY), "time line result %d", r);
    FUZZ_CHECK(std::memcmp(o.out.data(), "DateTime: ", 10) == 0 && o.out.data()[r] == 0,
               "time line");
    FUZZ_CHECK(!ff_flag && !tag && !values && count == 0, "time packet wrote other outputs");
  } else if (ff_flag) {
    FUZZ_CHECK(r == 1 && ff_value && !out && !tag && !values, "0xFF event result %d", r);
  } else if (tag || values) {
    // A trace entry: the text, or a raw record.
    check_source_tag(*o.tag.as<SourceTag>());
    FUZZ_CHECK(*o.value4.as<uint32_t>() <= 0xFFFF && *o.value6.as<uint32_t>() <= 0xFFFF,
               "16-bit values %08x %08x", *o.value4.as<uint32_t>(), *o.value6.as<uint32_t>());
    if (id != 0) FUZZ_CHECK(in_fuzz_table(id), "identifier %08x is not in the table", id);
    if (id == PORTLOG_RAW_RECORD_ID) {
      const Bytes head(o.out.data(), 16);
      FUZZ_CHECK(r >= 16 && le32_at(head, 8) == uint32_t(r) - 16 &&
                     le32_at(head, 12) == uint32_t(r) - 16 && le32_at(head, 4) < 1000000u,
                 "record result %d", r);
    }
    if (r == 0)
      FUZZ_CHECK(frameBuffer.len == 0, "empty text with %u bytes pending", frameBuffer.len);
  } else {
    // An event of flow id 0xFD or 0xFE.
    FUZZ_CHECK(r == 1 && !ff_value && id == 0, "event result %d", r);
  }

  Entry e{r, {}, {}};
  if (r > 0 && id == PORTLOG_RAW_RECORD_ID) {
    e.bytes = str(o.out.data() + 8, size_t(r) - 8);
  } else if (tag && r >= 0) {
    if (out) {
      e.bytes = str(o.out.data(), size_t(r));
    } else {
      e.result = kPendingResult;
    }
  } else if (time_flag) {
    e.bytes = str(o.out.data(), size_t(r) + 1);
  } else if (r == 1 && !ff_flag && out) {
    e.bytes = str(o.out.data(), count);
  }
  for (Area* a : {&o.value6, &o.value4, &o.tag, &o.trace_id, &o.time_flag, &o.ff_flag, &o.fd_byte,
                  &o.fe_byte, &o.count, &o.ff_value})
    e.fields += str(a->data(), a->size());
  entries.push_back(e);
  return {r, false};
}

void feed(Bytes chunk, std::vector<Entry>& entries) {
  for (Call c = call(chunk, entries); !c.need_more;) c = call({}, entries);
}

std::vector<Entry> decode(Chunker& chunker, Bytes stream, bool with_actions,
                          FeedSummary* summary = nullptr) {
  std::vector<Entry> entries;
  const FeedSummary s = feed_stream(
      chunker, stream, with_actions, -1, [&](Bytes chunk, size_t) { feed(chunk, entries); },
      set_up);
  if (summary) *summary = s;
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  areas = new Outputs;
  using encode::ArgBlock;
  const std::string filler(1000, 'x');
  recovery_packet = encode::host_trace_text(0x1234, 0x5678, encode::source_word("HOST", 2),
                                            "recovered %u " + filler, ArgBlock().u32(7));
  for (size_t i = 1; i < recovery_packet.size(); ++i)
    FUZZ_CHECK(recovery_packet[i] != 0xAD, "the valid packet holds 0xAD at %zu", i);
  return 0;
}

namespace {

// What the valid packet decodes to; the 0xFF value is not written.
Entry expected_recovery() {
  const std::string text = "recovered 7 " + std::string(1000, 'x');
  const uint32_t value6 = 0x5678, value4 = 0x1234, zero = 0;
  return {int32_t(text.size()), text,
          str(&value6, 4) + str(&value4, 4) + "HOST/W" + str(&zero, 4) + std::string(6, '\0') +
              std::string(4, char(unwritten))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pick_unwritten(data, size);
  set_up();
  Chunker chunker(data, size);
  FeedSummary summary;
  const std::vector<Entry> entries = decode(chunker, chunker.stream(), true, &summary);

  // Recovery. A head left pending can take up to kLongestPacket bytes with
  // it, counted from its start byte, which lies inside what is pending.
  const uint32_t pending = frameBuffer.len;
  const size_t reach = (kLongestPacket - 1 + recovery_packet.size() - 1) / recovery_packet.size();
  const size_t copies = pending == 0 ? 2 : reach + 2;
  encode::ByteVec stream;
  for (size_t i = 0; i < copies; ++i)
    stream.insert(stream.end(), recovery_packet.begin(), recovery_packet.end());
  // (How they are split does not matter, as the comparison below checks.)
  std::vector<Entry> after;
  feed(Bytes(stream), after);
  const size_t expected = 2;
  FUZZ_CHECK(after.size() >= expected, "%zu entries after the valid packets", after.size());
  const Entry valid = expected_recovery();
  for (size_t i = after.size() - expected; i < after.size(); ++i)
    FUZZ_CHECK(after[i] == valid, "entry %zu of %zu is not the valid packet (result %d)", i,
               after.size(), after[i].result);
  if (pending == 0) FUZZ_CHECK(after.size() == 2, "%zu entries for 2 packets", after.size());
  FUZZ_CHECK(frameBuffer.len == 0, "%u bytes left after the valid packets", frameBuffer.len);

  // The same packets for the stream in one chunk.
  if (!summary.actions) {
    set_up();
    Chunker whole(nullptr, 0);
    FUZZ_CHECK(decode(whole, chunker.stream(), false) == entries, "entries depend on the split");
  }
  return 0;
}
