// The exported decoders' process-wide state: it prints its lines as they
// happen and finds trace identifiers in the exported table functions' table.
#include "legacy/legacy_state.h"

#include "core/report.h"
#include "table/trace_table.h"

namespace portlog {
namespace {

// The exported decoders print their lines on standard output as they happen.
class PrintingSink final : public DiagnosticSink {
 public:
  void line(const Line&, const char* format, const uint64_t* values) override {
    print_line(format, values);
  }
  void silent_drop(uint32_t, uint64_t) override {}
};

PrintingSink printing_sink;

bool legacy_find(const void*, uint32_t id, std::string_view* text) {
  const UISTraceDBItem* item = prvTraceLookup(id);
  if (item == nullptr) return false;
  *text = trace_text(*traceTable, *item);
  return true;
}

StreamState make_legacy_state() {
  StreamState s;
  s.lookup = {nullptr, legacy_find};
  s.sink = &printing_sink;
  return s;
}

StreamState legacy = make_legacy_state();

}  // namespace

ByteBuffer& rxBuffer = legacy.rx;
ByteBuffer& frameBuffer = legacy.frame;

StreamState& legacy_state() noexcept {
  return legacy;
}

}  // namespace portlog
