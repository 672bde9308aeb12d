/*
 * Feeds generated log streams to the library in two ways and counts the entries that come back:
 * through a stream object that fills a batch of records, or through the per-protocol calls that
 * hand back one entry at a time. Streams and the table behind the stream object are built on first
 * use and kept, so later calls cost a lookup. Host and diag records name some texts by identifier,
 * so streams and catalogues share seed 1. stream_decode fetches its table itself; for
 * decode_stream, load_trace_table has to run first if those texts are to be found.
 */
#include "workloads.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "portlog.h"
#include "samples.h"

namespace portlog::bench {

size_t workload_bytes() {
  // Text that does not start with a number parses as 0, which makes every workload empty.
  const char* env = std::getenv("PORTLOG_BENCH_BYTES");
  return env ? size_t(std::strtoull(env, nullptr, 10)) : size_t(16) << 20;
}

const std::vector<uint8_t>& workload(const std::string& protocol) {
  // References handed out stay valid while other protocols are added, since a std::map does not
  // move its elements. An unknown name is kept too, as an empty stream.
  static std::map<std::string, std::vector<uint8_t>> made;
  auto it = made.find(protocol);
  if (it == made.end())
    it = made.emplace(protocol, encode::workload(protocol, 1, workload_bytes())).first;
  return it->second;
}

uint32_t protocol_id(const std::string& p) {
  return p == "common" ? PORTLOG_PROTOCOL_COMMON
         : p == "soc"  ? PORTLOG_PROTOCOL_SOC
         : p == "host" ? PORTLOG_PROTOCOL_HOST
                       : PORTLOG_PROTOCOL_DIAG;
}

portlog_table* workload_table() {
  static portlog_table* table = [] {
    // Static because the entries point into these strings; the texts thus outlive the table.
    // Lengths leave out the NUL here, while load_trace_table counts it.
    static const auto catalogue = encode::trace_catalogue(1);
    std::vector<portlog_trace_entry> entries;
    for (const auto& [id, text] : catalogue)
      entries.push_back({id, uint32_t(text.size()), text.c_str()});
    portlog_table* t = nullptr;
    portlog_table_create(entries.data(), uint32_t(entries.size()), &t, nullptr);
    return t;
  }();
  return table;
}

uint64_t stream_decode(uint32_t protocol, const std::vector<uint8_t>& bytes,
                       std::vector<uint64_t>& batch) {
  portlog_stream* s = nullptr;
  portlog_stream_open(protocol, workload_table(), &s);
  uint64_t entries = 0;
  // In bytes: a batch of 1024 elements offers 8192.
  const uint32_t size = uint32_t(batch.size() * 8);
  portlog_decode_result r = {};
  // Input may run out while records are still waiting, so the loop goes on with n = 0 until more
  // is clear. The offset moves by what was taken, not by n, and bytes left over are offered again.
  for (size_t at = 0; at < bytes.size() || r.more;) {
    const uint32_t n = uint32_t(std::min<size_t>(65536, bytes.size() - at));
    portlog_stream_decode(s, bytes.data() + at, n, 0, batch.data(), size, &r);
    at += r.taken;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(batch.data());
    // Records lie back to back and each gives its own length, the only way to find the next.
    // memcpy reads the fields without relying on alignment.
    for (uint32_t used = 0; used < r.written;) {
      uint32_t size;
      uint16_t kind;
      std::memcpy(&size, p + used + offsetof(portlog_entry, size), sizeof size);
      std::memcpy(&kind, p + used + offsetof(portlog_entry, kind), sizeof kind);
      entries += kind != PORTLOG_ENTRY_DIAGNOSTIC;
      used += size;
    }
  }
  portlog_stream_close(s);
  return entries;
}

void load_trace_table() {
  const auto catalogue = encode::trace_catalogue(1);
  pyInitUISTraceDB(uint32_t(catalogue.size()));
  for (const auto& [id, text] : catalogue)
    pyAddUISTraceDBItem(id, text.c_str(), uint32_t(text.size() + 1));
}

namespace {

// Output areas for all four decoders, kept together so that one set serves every call.
struct Areas {
  std::vector<uint8_t> out = std::vector<uint8_t>(PORTLOG_TEXT_CAPACITY);
  std::vector<uint8_t> raw = std::vector<uint8_t>(PORTLOG_COMMON_RAW_CAPACITY);
  uint8_t lead[8];
  SourceTag tag;
  SocSourceTag soc_tag;
  uint64_t value0;
  uint16_t value20, count13;
  uint8_t value22, value23, need_more, time_flag, ff_flag, fd_byte, fe_byte;
  uint32_t kind, value8, word12, word0, trace_id, not_diag, value6, value4, ff_value;
};

enum class Protocol { kCommon, kSoc, kHost, kDiag };

// The call-again loop over one chunk. The protocol is told by an enum: a
// name compared on every call would cost more than some decoder calls.
uint64_t feed(Protocol protocol, const uint8_t* data, uint32_t count, Areas& a,
              const EntrySink& sink) {
  uint64_t entries = 0;
  for (;;) {
    int32_t r;
    switch (protocol) {
      case Protocol::kCommon:
        r = pyCommonlogAnalyze(data, count, reinterpret_cast<char*>(a.out.data()), a.lead, &a.tag,
                               a.raw.data());
        break;
      case Protocol::kSoc:
        r = pySoclogAnalyze(data, count, a.out.data(), &a.value0, &a.value20, &a.soc_tag,
                            &a.value23, &a.value22, &a.kind, &a.value8);
        break;
      case Protocol::kDiag:
        r = pyAnalyzeDiag(data, count, a.out.data(), &a.word12, &a.word0, &a.tag, &a.trace_id,
                          &a.not_diag);
        break;
      case Protocol::kHost:
        r = pyAnalyzeHost(data, count, a.out.data(), &a.value6, &a.value4, &a.tag, &a.trace_id,
                          &a.need_more, &a.time_flag, &a.ff_flag, &a.fd_byte, &a.fe_byte,
                          &a.count13, &a.ff_value);
        // The host loop ends on this flag alone: a result of 0 is still counted as an entry,
        // whereas for the others 0 means nothing is left.
        if (a.need_more) return entries;
        break;
    }
    // Only the first call passes the chunk; the later ones pass null and 0 to ask for more entries
    // from bytes already given.
    data = nullptr;
    count = 0;
    if (r == 0 && protocol != Protocol::kHost) return entries;
    if (sink) sink(r, a.out.data(), a.count13);
    ++entries;
  }
}

}  // namespace

uint64_t decode_stream(const std::string& protocol, const std::vector<uint8_t>& stream,
                       size_t chunk, const EntrySink& sink) {
  static Areas areas;
  const Protocol p = protocol == "common" ? Protocol::kCommon
                     : protocol == "soc"  ? Protocol::kSoc
                     : protocol == "host" ? Protocol::kHost
                                          : Protocol::kDiag;
  uint64_t entries = 0;
  // chunk must be at least 1, or the offset would never advance, and must fit 32 bits. Ten bytes
  // in chunks of 4 go in as 4, 4 and 2.
  for (size_t at = 0; at < stream.size(); at += chunk) {
    const size_t n = std::min(chunk, stream.size() - at);
    entries += feed(p, stream.data() + at, uint32_t(n), areas, sink);
  }
  return entries;
}

}  // namespace portlog::bench
