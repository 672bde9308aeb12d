// The tool's capture reader (pcapng) on any bytes, handed over in reads of
// the sizes the input's first byte picks.
//
// Every record must be whole and of an interface described before it; a
// fault must be named "at byte N: ..." with N within what was read; the
// reader must never read past what it was given (the sanitizers watch). A
// capture written from the records read must read back to the same records.
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pcapng.h"

using namespace portlog::cli::pcapng;

namespace {

struct Seen {
  std::vector<Record> records;
  std::vector<std::string> data;  // each record's data, kept
  std::vector<Interface> interfaces;
  std::string error;
  uint64_t offset = 0;
};

Seen read(const uint8_t* data, size_t size, size_t step) {
  size_t at = 0;
  Reader reader([&](uint8_t* into, size_t n, std::string&) -> int64_t {
    const size_t k = std::min({n, step, size - at});
    std::memcpy(into, data + at, k);
    at += k;
    return int64_t(k);
  });
  Seen s;
  Record r;
  while (reader.next(r)) {
    FUZZ_CHECK(reader.interfaces().size() > 0 || r.kind == Record::kSession ||
                   r.kind == Record::kCatalogue,
               "a record of kind %d before any interface", int(r.kind));
    if (r.kind != Record::kSession && r.kind != Record::kCatalogue)
      FUZZ_CHECK(r.interface < reader.interfaces().size(), "interface %u of %zu", r.interface,
                 reader.interfaces().size());
    for (const uint32_t i : r.interfaces)
      FUZZ_CHECK(i < reader.interfaces().size(), "catalogue of interface %u", i);
    s.data.emplace_back(r.data);
    s.records.push_back(r);
  }
  s.interfaces = reader.interfaces();
  s.error = reader.error();
  s.offset = reader.offset();
  FUZZ_CHECK(s.offset <= size, "read %" PRIu64 " of %zu bytes", s.offset, size);
  if (!s.error.empty()) {
    FUZZ_CHECK(s.error.rfind("at byte ", 0) == 0, "error \"%s\"", s.error.c_str());
    const uint64_t byte = std::strtoull(s.error.c_str() + 8, nullptr, 10);
    FUZZ_CHECK(byte <= size, "error at byte %" PRIu64 " of %zu", byte, size);
  }
  return s;
}

// The records written again, as portlog writes them.
std::string rewrite(const Seen& s) {
  std::string f;
  section_header(f, "fuzz");
  for (size_t i = 0; i < s.interfaces.size(); ++i) {
    const Interface& in = s.interfaces[i];
    interface_description(f, uint32_t(i), in.link_type, in.name, in.description, in.speed);
  }
  for (size_t k = 0; k < s.records.size(); ++k) {
    const Record& r = s.records[k];
    const std::string& d = s.data[k];
    if (r.kind == Record::kPacket && d.size() <= kMaxPacket)
      enhanced_packet(f, r.interface, r.time_us, reinterpret_cast<const uint8_t*>(d.data()),
                      d.size());
    if (r.kind == Record::kEvent) event_record(f, r.interface, r.time_us, r.event, r.text);
    if (r.kind == Record::kStamps) stamps_record(f, r.interface, r.stamps);
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = data[0] == 0 ? SIZE_MAX : data[0];
  const Seen first = read(data + 1, size - 1, step);
  // Whatever the read sizes, the same records.
  const Seen whole = read(data + 1, size - 1, SIZE_MAX);
  FUZZ_CHECK(whole.records.size() == first.records.size() && whole.error == first.error,
             "%zu records (\"%s\") in one read, %zu (\"%s\") in reads of %zu", whole.records.size(),
             whole.error.c_str(), first.records.size(), first.error.c_str(), step);
  // What portlog writes of them reads back the same (their names cut to
  // what an option holds).
  const std::string again = rewrite(first);
  const Seen back = read(reinterpret_cast<const uint8_t*>(again.data()), again.size(), SIZE_MAX);
  FUZZ_CHECK(back.error.empty(), "the rewritten capture: %s", back.error.c_str());
  FUZZ_CHECK(back.interfaces.size() == first.interfaces.size(), "%zu interfaces, not %zu",
             back.interfaces.size(), first.interfaces.size());
  size_t k = 0;
  for (size_t i = 0; i < first.records.size(); ++i) {
    const Record& r = first.records[i];
    const bool written = (r.kind == Record::kPacket && first.data[i].size() <= kMaxPacket) ||
                         r.kind == Record::kEvent || r.kind == Record::kStamps;
    if (!written) continue;
    while (k < back.records.size() && back.records[k].kind == Record::kInterface) ++k;
    FUZZ_CHECK(k < back.records.size(), "record %zu not read back", i);
    const Record& b = back.records[k];
    FUZZ_CHECK(b.kind == r.kind && b.interface == r.interface && back.data[k] == first.data[i] &&
                   b.stamps == r.stamps && b.text == r.text,
               "record %zu of kind %d read back otherwise", i, int(r.kind));
    // Packet times before 1970 are written as 1970; events keep theirs.
    const int64_t time = r.kind == Record::kPacket && r.time_us < 0 ? 0 : r.time_us;
    if (r.kind != Record::kStamps)
      FUZZ_CHECK(b.time_us == time, "record %zu at %" PRId64 ", not %" PRId64, i, b.time_us, time);
    ++k;
  }
  return 0;
}
