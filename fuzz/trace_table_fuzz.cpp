// pyInitUISTraceDB and pyAddUISTraceDBItem, and lookups through the diag and
// host decoders.
//
// The input is a program: create a table, add entries (mostly ascending, now
// and then out of order, with texts of any length and content), look
// identifiers up by decoding a diag frame or a host packet that names them,
// quit, initialise. A model of the table says what each step must do: which
// entries are kept, when the table is released, what traceCount holds, and
// what a lookup renders (one of the texts stored for that identifier, through
// prvDiagTrace with the entry's arguments), or that it finds nothing.
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/framer.h"
#include "encode.h"
#include "fuzz_support.h"
#include "legacy/legacy_state.h"
#include "portlog.h"
#include "table/trace_table.h"

using namespace portlog;
using namespace portlog::fuzz;

namespace {

Area* out_area;
Area* render_area;

class Reader {
 public:
  explicit Reader(Bytes b) : b_(b) {}
  bool empty() const { return at_ >= b_.size(); }
  uint8_t u8() { return at_ < b_.size() ? b_[at_++] : 0; }
  uint16_t u16() { return uint16_t(u8() | (u8() << 8)); }
  uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }
  // `n` bytes, zeros past the end.
  ByteVec take(size_t n) {
    ByteVec v(n, 0);
    for (size_t i = 0; i < n && at_ < b_.size(); ++i) v[i] = b_[at_++];
    return v;
  }

 private:
  Bytes b_;
  size_t at_ = 0;
};

struct ModelEntry {
  uint32_t id;
  ByteVec text;  // the bytes kept: at most PORTLOG_TRACE_TEXT_SIZE
};

struct Model {
  bool present = false;
  uint32_t capacity = 0;
  uint32_t count = 0;
  std::vector<ModelEntry> entries;
};

// prvDiagTrace of an entry's text with `args`, as a decoder renders it.
std::string render(const ModelEntry& e, const ByteVec& args) {
  Area format(e.text.size() + 1);
  if (!e.text.empty()) std::memcpy(format.data(), e.text.data(), e.text.size());
  format.data()[e.text.size()] = 0;
  const Area block{Bytes(args)};
  const uint32_t n =
      prvDiagTrace(reinterpret_cast<const char*>(format.data()), uint32_t(e.text.size()),
                   block.data(), uint32_t(block.size()), render_area->as<char>(), 1);
  return str(render_area->data(), n);
}

struct Outcome {
  int32_t result;
  uint32_t trace_id;
  std::string out;
};

Outcome query_diag(uint32_t id, uint32_t source, const ByteVec& args, size_t& frame_length) {
  encode::DiagHeader h;
  h.word0 = 1;
  h.word12 = 2;
  h.source = source;
  const ByteVec frame = encode::diag_trace_frame(h, id, args);
  frame_length = 24 + args.size();
  pyResetBuffer();
  uint32_t word12, word0, trace_id, not_diag;
  SourceTag tag;
  const Area data{Bytes(frame)};
  const int32_t r = pyAnalyzeDiag(data.data(), uint32_t(data.size()), out_area->data(), &word12,
                                  &word0, &tag, &trace_id, &not_diag);
  FUZZ_CHECK(bytes_held(legacy_state()) == 0 && not_diag == 0,
             "diag frame decodes to %d and leaves %llu bytes", r,
             (unsigned long long)bytes_held(legacy_state()));
  return {r, trace_id, r > 0 ? str(out_area->data(), size_t(r)) : ""};
}

Outcome query_host(uint32_t id, uint32_t source, const ByteVec& args) {
  const ByteVec packet = encode::host_trace_id(1, 2, source, id, args);
  uint32_t value6, value4, trace_id, ff_value;
  SourceTag tag;
  uint8_t need_more, time_flag, ff_flag, fd_byte, fe_byte;
  uint16_t count;
  const Area data{Bytes(packet)};
  const int32_t r = pyAnalyzeHost(data.data(), uint32_t(data.size()), out_area->data(), &value6,
                                  &value4, &tag, &trace_id, &need_more, &time_flag, &ff_flag,
                                  &fd_byte, &fe_byte, &count, &ff_value);
  // A rejected packet costs its head only; a decoded one is consumed whole.
  FUZZ_CHECK(need_more == 0 && (r < 0 || frameBuffer.len == 0),
             "host packet decodes to %d and leaves %u bytes pending", r, frameBuffer.len);
  return {r, trace_id, r > 0 ? str(out_area->data(), size_t(r)) : ""};
}

// Checks a lookup of `id` with `args` through both decoders against the model.
void lookup(const Model& m, uint32_t id, uint32_t source, const ByteVec& args) {
  std::vector<const ModelEntry*> candidates;
  if (m.present)
    for (const ModelEntry& e : m.entries)
      if (e.id == id) candidates.push_back(&e);

  size_t frame_length = 0;
  const Outcome diag = query_diag(id, source, args, frame_length);
  // The host packet pads its arguments to a multiple of 4.
  ByteVec padded = args;
  while (padded.size() % 4) padded.push_back(0);
  pyCommonlogInit();
  const Outcome host = query_host(id, source, args);
  FUZZ_CHECK(diag.trace_id == id && host.trace_id == id, "identifiers %08x %08x for %08x",
             diag.trace_id, host.trace_id, id);

  if (candidates.empty()) {
    FUZZ_CHECK(diag.result == -2 && host.result == -8,
               "%08x is not in the table, yet decodes to %d and %d", id, diag.result, host.result);
    return;
  }
  if (id == PORTLOG_RAW_RECORD_ID) {
    // A value, a 16-bit count and that many bytes: a record when they fit.
    const auto record = [](const ByteVec& a) -> std::string {
      if (a.size() < 6) return "";
      const uint16_t n = uint16_t(a[4] | (a[5] << 8));
      if (6u + n > a.size()) return "";
      return str(&n, 2) + std::string(2, '\0') + str(&n, 2) + std::string(2, '\0') +
             str(a.data() + 6, n);
    };
    const auto holds = [](const Outcome& o, const std::string& r) {
      return o.result == int32_t(8 + r.size()) && o.out.compare(8, r.size(), r) == 0;
    };
    const std::string d = record(args), h = record(padded);
    FUZZ_CHECK(d.empty() ? diag.result == -4 : holds(diag, d), "raw record through diag: %d",
               diag.result);
    FUZZ_CHECK(h.empty() ? host.result == -5 : holds(host, h), "raw record through host: %d",
               host.result);
    return;
  }
  bool diag_found = false, host_found = false;
  for (const ModelEntry* e : candidates) {
    const std::string d = render(*e, args), h = render(*e, padded);
    diag_found |= d.empty() ? diag.result == int32_t(frame_length) : diag.out == d;
    host_found |= h.empty() ? host.result == 0 : host.out == h;
  }
  FUZZ_CHECK(diag_found, "diag lookup of %08x renders %d bytes, none of %zu texts", id, diag.result,
             candidates.size());
  FUZZ_CHECK(host_found, "host lookup of %08x renders %d bytes, none of %zu texts", id, host.result,
             candidates.size());
}

void check_state(const Model& m) {
  FUZZ_CHECK(traceCount == m.count, "traceCount %u, expected %u", traceCount, m.count);
  FUZZ_CHECK((traceTable != nullptr) == m.present, "table %s", m.present ? "absent" : "present");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  silence_stdout();
  out_area = new Area(PORTLOG_TEXT_CAPACITY);
  render_area = new Area(PORTLOG_TEXT_CAPACITY);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(Bytes(data, size));
  Model m;
  // Start from an empty, absent table with traceCount 0.
  pyInitUISTraceDB(0);
  pQuit();
  pyCommonlogInit();
  check_state(m);
  for (int step = 0; step < 64 && !in.empty(); ++step) {
    switch (in.u8() % 6) {
      case 0: {
        m.capacity = in.u8() % 40;
        pyInitUISTraceDB(m.capacity);
        m.present = true;
        m.count = 0;
        m.entries.clear();
        break;
      }
      case 1: {
        const uint8_t how = in.u8();
        const uint32_t last = m.entries.empty() ? 0 : m.entries.back().id;
        uint32_t id;
        if (how % 4 == 0)
          id = in.u32();
        else if (how % 4 == 1)
          id = PORTLOG_RAW_RECORD_ID;
        else if (how % 4 == 2)
          id = last + in.u8();  // ascending or equal
        else
          id = last - 1 - in.u8();  // below the last one
        const uint32_t length = in.u16() % 1100;
        const ByteVec text = in.take(length);
        const Area text_area{Bytes(text)};
        pyAddUISTraceDBItem(id, reinterpret_cast<const char*>(text_area.data()), length);
        if (!m.present || m.count >= m.capacity) break;
        if (m.count > 0 && id < m.entries.back().id) {
          m.present = false;  // released; traceCount stays
          break;
        }
        const size_t kept = length < PORTLOG_TRACE_TEXT_SIZE ? length : PORTLOG_TRACE_TEXT_SIZE;
        m.entries.push_back({id, ByteVec(text.begin(), text.begin() + std::ptrdiff_t(kept))});
        ++m.count;
        break;
      }
      case 2:
      case 3: {
        const uint8_t how = in.u8();
        uint32_t id;
        if (!m.entries.empty() && how % 3 != 0)
          id = m.entries[in.u8() % m.entries.size()].id + (how % 3 == 2 ? in.u8() % 3 - 1u : 0);
        else
          id = how % 2 ? PORTLOG_RAW_RECORD_ID : in.u32();
        const uint32_t source = encode::source_word("TBL", in.u8() % 6);
        const ByteVec args = in.take(in.u8() % 64);
        lookup(m, id, source, args);
        break;
      }
      case 4:
        pQuit();
        m.present = false;
        pyCommonlogInit();
        break;
      case 5:
        pyCommonlogInit();
        break;
    }
    check_state(m);
  }
  return 0;
}
