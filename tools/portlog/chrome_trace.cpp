/*
 * Writes log records as one JSON array of Chrome trace events, with a process for each input.
 * input() hands out a Process sink, whose record() writes an instant event on a thread named after
 * the record's source and whose fed() turns running totals into counters per second. The sinks
 * share the array through event(), which places the separators, and ended(), which closes it when
 * as many inputs have ended as were added. Add all inputs before the first one ends, or the array
 * closes too early.
 */
#include "chrome_trace.h"

#include <map>
#include <string_view>

#include "json.h"
#include "records.h"

namespace portlog::cli {
namespace {

constexpr size_t kNameBytes = 120;  // of a text, as an event's name
constexpr int64_t kSecond = 1000000;
constexpr uint64_t kDiagnosticsThread = 1;

// Rounds down for negative times too, where plain division would round toward zero: -1 gives
// -1000000 / 1000000 = -1, and -1000001 gives -2.
int64_t second_of(int64_t us) {
  return us >= 0 ? us / kSecond : (us - kSecond + 1) / kSecond;
}

std::string_view without_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// `{"name":N,"ph":PH,"pid":P,"tid":T` of every event.
Json& event_start(Json& j, std::string_view name, std::string_view ph, uint64_t pid, uint64_t tid) {
  // The object is left open, so the caller adds its remaining fields and closes it.
  return j.open('{').text("name", name).text("ph", ph).number("pid", pid).number("tid", tid);
}

}  // namespace

// The sink of one input. event_ and args_ are scratch buffers that are cleared and refilled for
// each event, so a helper that writes an event of its own must run before the next one is begun in
// event_.
class ChromeTrace::Process : public RecordSink {
 public:
  Process(ChromeTrace& trace, uint64_t pid, std::string name, bool stamps)
      : trace_(trace), pid_(pid), name_(std::move(name)) {
    json_.format = PORTLOG_FORMAT_JSON;
    json_.flags = stamps ? 0 : PORTLOG_RENDER_NO_STAMPS;
  }

  void record(const portlog_entry& r, int64_t time_us, RenderArea& out) override {
    begin(out);
    std::string_view name, category = portlog_name(PORTLOG_NAME_KIND, r.kind);
    // The payload lies in memory directly after the entry's head, so r must refer to a complete
    // entry and not to a copy of the struct alone.
    const auto* payload = reinterpret_cast<const char*>(&r) + PORTLOG_ENTRY_HEAD_SIZE;
    uint64_t tid = kDiagnosticsThread;
    // Declared outside the branches because name only points into it and is used after them.
    std::string label;  // of a reject or link event
    if (r.kind == PORTLOG_ENTRY_DIAGNOSTIC) {
      name = without_line_end({payload, r.length});
    } else if (r.kind == PORTLOG_ENTRY_LINK) {
      const char* event = portlog_name(PORTLOG_NAME_LINK, r.code);
      label = "link " + std::string(event != nullptr ? event : "");
      name = label;
    } else if (r.kind == PORTLOG_ENTRY_REJECT) {
      label = "reject " + std::to_string(r.result);
      name = label;
    } else {
      portlog_traits t;
      portlog_entry_traits(&r, &t);
      if (t.text != nullptr)
        name = without_line_end({reinterpret_cast<const char*>(t.text), t.text_length});
      if (name.size() > kNameBytes) name = name.substr(0, kNameBytes);
      if (name.empty()) name = category;
      const std::string_view source(reinterpret_cast<const char*>(t.source), t.source_length);
      // A record without a source goes to a thread named by its kind in parentheses. A new thread
      // writes its name through event_, so this must come before event_ is filled below.
      tid =
          thread_of(source.empty() ? "(" + std::string(category) + ")" : std::string(source), out);
    }
    args_.clear();
    args_.render(r, json_);
    event_.clear();
    Json j(event_);
    event_start(j, name, "i", pid_, tid).text("cat", category).text("s", "t");
    // The rendered record is already JSON, so it goes in raw, without its line end.
    j.signed_number("ts", time_us).key("args").raw(without_line_end(args_.text())).close('}');
    trace_.event(event_, out);
  }

  // Counters for a second are written once a read in another second, or the end, shows that it is
  // over. They come before last_ is updated, so the new read counts toward its own second. Reads
  // at seconds 3, 3 and 7 write counters at 3 and zeros at 4; if the last is also the end,
  // counters at 7 and zeros at 8 follow.
  void fed(const portlog_ledger& l, int64_t time_us, bool end, RenderArea& out) override {
    begin(out);
    const int64_t second = second_of(time_us);
    if (!counting_) {
      counting_ = true;
      second_ = second;
    } else if (second != second_) {
      counters(second_, out);
      if (second > second_ + 1) counters(second_ + 1, out);  // a second without reads
      second_ = second;
    }
    last_ = l;
    if (!end) return;
    counters(second_, out);
    counters(second_ + 1, out);  // and nothing after the end
    trace_.ended(out);
  }

 private:
  // The process's name and its diagnostics thread, before its first event.
  void begin(RenderArea& out) {
    if (begun_) return;
    begun_ = true;
    event_.clear();
    Json j(event_);
    event_start(j, "process_name", "M", pid_, 0).open("args", '{').text("name", name_);
    j.close('}').close('}');
    trace_.event(event_, out);
    thread_name(kDiagnosticsThread, "diagnostics", out);
  }

  void thread_name(uint64_t tid, std::string_view name, RenderArea& out) {
    event_.clear();
    Json j(event_);
    event_start(j, "thread_name", "M", pid_, tid).open("args", '{').text("name", name);
    j.close('}').close('}');
    trace_.event(event_, out);
  }

  // The thread of a source (or a kind), named when it first appears.
  uint64_t thread_of(const std::string& key, RenderArea& out) {
    // The size is taken before the insertion, so the first source gets thread 2. Thread 1 is for
    // diagnostics, and 0 goes with the process name and counters.
    const auto [it, added] = threads_.emplace(key, threads_.size() + 2);
    if (added) thread_name(it->second, key, out);
    return it->second;
  }

  // What the ledger counted since the last counters, at `second`.
  void counters(int64_t second, RenderArea& out) {
    const portlog_ledger& a = base_;
    const portlog_ledger& b = last_;
    const int64_t ts = second * kSecond;
    const uint64_t rejects = b.records[PORTLOG_ENTRY_REJECT] - a.records[PORTLOG_ENTRY_REJECT];
    const std::pair<const char*, uint64_t> single[] = {
        {"bytes", b.fed - a.fed}, {"entries", entries_of(b) - entries_of(a)}, {"rejects", rejects}};
    for (const auto& [name, value] : single) {
      event_.clear();
      Json j(event_);
      event_start(j, name, "C", pid_, 0).signed_number("ts", ts);
      j.open("args", '{').number(name, value).close('}').close('}');
      trace_.event(event_, out);
    }
    event_.clear();
    Json j(event_);
    event_start(j, "dropped", "C", pid_, 0).signed_number("ts", ts).open("args", '{');
    for (uint32_t r = 1; r < PORTLOG_DROP_REASONS; ++r)
      j.number(portlog_name(PORTLOG_NAME_DROP, int32_t(r)), b.drop_bytes[r] - a.drop_bytes[r]);
    j.close('}').close('}');
    trace_.event(event_, out);
    // The next difference starts from here, so a second call without a new ledger writes zeros.
    base_ = last_;
  }

  ChromeTrace& trace_;
  uint64_t pid_;
  std::string name_;
  bool begun_ = false;
  std::map<std::string, uint64_t> threads_;
  portlog_render_options json_{};
  RenderArea args_;
  std::string event_;
  bool counting_ = false;
  int64_t second_ = 0;              // of the reads being counted
  portlog_ledger base_{}, last_{};  // at that second's start, and now
};

ChromeTrace::ChromeTrace() = default;
ChromeTrace::~ChromeTrace() = default;

RecordSink* ChromeTrace::input(const std::string& name, bool stamps) {
  // Process numbers start at 1. Each sink is allocated separately, so the pointer returned stays
  // valid when the vector grows, for as long as the ChromeTrace lives.
  processes_.push_back(std::make_unique<Process>(*this, processes_.size() + 1, name, stamps));
  return processes_.back().get();
}

void ChromeTrace::event(const std::string& json, RenderArea& out) {
  // The separator goes before each event, so no comma is left after the last one.
  out += started_ ? ",\n" : "[\n";
  started_ = true;
  out += json;
}

void ChromeTrace::ended(RenderArea& out) {
  if (++ended_ == processes_.size()) out += started_ ? "\n]\n" : "[]\n";
}

}  // namespace portlog::cli
