// portlog_batch_columns as the Python binding calls it: every field of a
// protocol's records but the diagnostics' own, over batch areas of 8 MiB
// (the binding's) or of 512 KiB (whose columns' arrays stay in the
// processor's cache), by turns with the stream decoding the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "by_turns.h"
#include "portlog.h"
#include "workloads.h"

namespace portlog::bench {
namespace {

// The workload's records, in areas of up to `area` bytes (at least
// PORTLOG_BATCH_MIN_SIZE).
struct Area {
  std::vector<uint64_t> bytes;
  uint32_t written = 0;
  uint32_t records = 0;
};

std::vector<Area> decode_areas(uint32_t protocol, const std::vector<uint8_t>& bytes,
                               uint32_t area) {
  portlog_stream* s = nullptr;
  portlog_stream_open(protocol, workload_table(), &s);
  std::vector<Area> out(1);
  out.back().bytes.resize(area / 8);
  portlog_decode_result r = {};
  for (size_t at = 0; at < bytes.size() || r.more;) {
    Area& a = out.back();
    if (area - a.written < PORTLOG_BATCH_MIN_SIZE) {
      out.emplace_back().bytes.resize(area / 8);
      continue;
    }
    const uint32_t n = uint32_t(std::min<size_t>(65536, bytes.size() - at));
    auto* room = reinterpret_cast<uint8_t*>(a.bytes.data()) + a.written;
    portlog_stream_decode(s, bytes.data() + at, n, 0, room, area - a.written, &r);
    at += r.taken;
    a.written += r.written;
    a.records += r.records;
  }
  portlog_stream_close(s);
  return out;
}

// The names of the fields of every kind but diagnostics, each once.
std::vector<std::string> entry_fields(uint32_t protocol) {
  std::vector<std::string> names = {"kind"};
  for (uint32_t kind = 1; kind < PORTLOG_ENTRY_KINDS; ++kind) {
    const portlog_field* fields = nullptr;
    uint32_t count = 0;
    if (kind == PORTLOG_ENTRY_DIAGNOSTIC ||
        portlog_schema(protocol, kind, &fields, &count) != PORTLOG_OK)
      continue;
    for (uint32_t i = 0; i < count; ++i)
      if (std::find(names.begin(), names.end(), fields[i].name) == names.end())
        names.push_back(fields[i].name);
  }
  return names;
}

// One column's arrays, as the binding gives them: present and numbers
// always, starts and lengths for TEXT and HEX, lists for LIST.
struct Arrays {
  std::vector<uint8_t> present;
  std::vector<uint64_t> numbers;
  std::vector<uint32_t> starts, lengths;
  std::vector<int64_t> lists;
};

uint16_t type_of(uint32_t protocol, const std::string& name) {
  for (uint32_t kind = 1; kind < PORTLOG_ENTRY_KINDS; ++kind) {
    const portlog_field* fields = nullptr;
    uint32_t count = 0;
    if (portlog_schema(protocol, kind, &fields, &count) != PORTLOG_OK) continue;
    for (uint32_t i = 0; i < count; ++i)
      if (name == fields[i].name) return fields[i].type;
  }
  return 0;
}

// `ratio`: the stream's decoding over the columns of what it decoded, so
// the columns' cost per record beside the decoder's, both in this run.
void BM_Columns(benchmark::State& state, const char* protocol) {
  const uint32_t id = protocol_id(protocol);
  const std::vector<uint8_t>& bytes = workload(protocol);
  const uint32_t area = uint32_t(state.range(0)) << 10;
  const std::vector<Area> areas = decode_areas(id, bytes, area);
  uint32_t most = 0;
  uint64_t records = 0;
  for (const Area& a : areas) {
    most = std::max(most, a.records);
    records += a.records;
  }
  const std::vector<std::string> names = entry_fields(id);
  std::vector<Arrays> arrays(names.size());
  std::vector<portlog_column> columns(names.size());
  uint32_t byte_columns = 0;
  for (size_t c = 0; c < names.size(); ++c) {
    const uint16_t type = type_of(id, names[c]);
    Arrays& a = arrays[c];
    a.present.resize(most);
    a.numbers.resize(most);
    portlog_column& col = columns[c];
    col = {names[c].c_str(), 0,       0,       nullptr, a.present.data(),
           a.numbers.data(), nullptr, nullptr, nullptr};
    if (type == PORTLOG_TYPE_TEXT || type == PORTLOG_TYPE_HEX) {
      a.starts.resize(most);
      a.lengths.resize(most);
      col.starts = a.starts.data();
      col.lengths = a.lengths.data();
      ++byte_columns;
    } else if (type == PORTLOG_TYPE_LIST) {
      a.lists.resize(3 * size_t(most));
      col.lists = a.lists.data();
    }
  }
  std::vector<uint8_t> arena(size_t(byte_columns) * area);
  std::vector<uint64_t> batch(PORTLOG_BATCH_MIN_SIZE / 8);
  bool ok = true;
  by_turns(
      state, double(records), [&] { benchmark::DoNotOptimize(stream_decode(id, bytes, batch)); },
      [&] {
        for (const Area& a : areas) {
          uint32_t used = 0;
          ok &= portlog_batch_columns(a.bytes.data(), a.written, 0, columns.data(),
                                      uint32_t(columns.size()), a.records, arena.data(),
                                      uint32_t(arena.size()), &used) == PORTLOG_OK;
          benchmark::ClobberMemory();
        }
      });
  if (!ok) state.SkipWithError("portlog_batch_columns failed");
  state.counters["records"] = double(records);
  state.counters["columns"] = double(names.size());
}

const bool registered = [] {
  for (const char* p : {"common", "soc", "host", "diag"})
    min_time(benchmark::RegisterBenchmark((std::string("BM_Columns/") + p).c_str(), BM_Columns, p),
             2)
        ->Arg(512)
        ->Arg(8192)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
}  // namespace portlog::bench
