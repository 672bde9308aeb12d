#include "segments.h"

#include <cstring>
#include <new>

namespace portlog::cli {
namespace {

// What a segment's guess is fed of the input before it: the last reads that
// make 64 KiB or more.
constexpr uint64_t kLookback = 64u << 10;
constexpr uint32_t kPollMs = 50;

// The counts of `piece` added to those of `to`; `pending` is the last
// piece's.
void add_ledger(portlog_ledger& to, const portlog_ledger& piece) {
  static_assert(sizeof to % 8 == 0);
  uint64_t sum[sizeof to / 8], add[sizeof to / 8];
  std::memcpy(sum, &to, sizeof to);
  std::memcpy(add, &piece, sizeof piece);
  for (size_t i = 0; i < sizeof to / 8; ++i) sum[i] += add[i];
  std::memcpy(&to, sum, sizeof to);
  to.pending = piece.pending;
}

}  // namespace

struct Segmenter::Segment {
  bool first = false;
  uint64_t offset = 0;              // the stream offset of its first byte
  uint64_t bytes = 0;               // read
  std::vector<Arrival> arrivals;    // as read, the input's end last when it came
  std::vector<Arrival> lookback;    // the reads before it that its guess is fed
  uint64_t lookback_offset = 0;     // where they start
  std::vector<uint8_t> guess, end;  // the state guessed at its start; that it ended in
  std::deque<Arrival> decoded;      // what its arrivals made, to hand over
  uint64_t output = 0;              // bytes of output and diagnostics in `decoded`
  portlog_ledger ledger = {};
  bool done = false, checked = false;
};

Segmenter::Segmenter(Arrivals& source, const Segmenting& how, MakeDecoder make)
    : source_(source), how_(how), make_(std::move(make)) {
  threads_.emplace_back([this] { gather(); });
  for (unsigned i = 0; i < how_.jobs; ++i) threads_.emplace_back([this] { work(); });
}

Segmenter::~Segmenter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  for (std::condition_variable* c : {&ready_, &work_, &room_}) c->notify_all();
  for (std::thread& t : threads_) t.join();
}

// Reads the input into segments, holding back while jobs + 1 segments wait
// to be handed over, or while their output is over the limit.
void Segmenter::gather() {
  try {
    uint64_t at = 0;
    auto s = std::make_unique<Segment>();
    s->first = true;
    while (!stopping_) {
      Arrival a;
      if (!source_.take(a, kPollMs)) continue;
      const bool end = a.end;
      at += a.bytes.size();
      s->bytes += a.bytes.size();
      s->arrivals.push_back(std::move(a));
      if (!end && s->bytes < how_.segment) continue;
      auto next = std::make_unique<Segment>();
      if (!end) {
        next->offset = at;
        lookback_after(*s, *next);
      }
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
          return stopping_ || segments_.empty() ||
                 (segments_.size() < 2 * how_.jobs && held_ < how_.output_limit);
        });
        if (stopping_) return;
        segments_.push_back(std::move(s));
      }
      work_.notify_one();
      if (end) return;
      s = std::move(next);
    }
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::current_exception();
    ready_.notify_all();
  }
}

// The reads and link events before `next` that its guess is fed: the last
// of `s`'s, and of those before it when they make less than 64 KiB.
void Segmenter::lookback_after(const Segment& s, Segment& next) {
  uint64_t bytes = 0;
  size_t from_own = s.arrivals.size(), from_before = s.lookback.size();
  while (from_own > 0 && bytes < kLookback) bytes += s.arrivals[--from_own].bytes.size();
  while (from_own == 0 && from_before > 0 && bytes < kLookback)
    bytes += s.lookback[--from_before].bytes.size();
  const auto copy = [&](const Arrival& a) {
    Arrival& c = next.lookback.emplace_back();
    c.bytes = a.bytes;
    c.event = a.event;
  };
  if (from_own == 0)
    for (size_t i = from_before; i < s.lookback.size(); ++i) copy(s.lookback[i]);
  for (size_t i = from_own; i < s.arrivals.size(); ++i) copy(s.arrivals[i]);
  next.lookback_offset = next.offset - bytes;
}

void Segmenter::work() {
  try {
    for (;;) {
      Segment* s;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stopping_ || next_ < segments_.size(); });
        if (stopping_) return;
        s = segments_[next_++].get();
      }
      if (!s->first) s->guess = guess(*s);
      decode(*s, s->guess);
      {
        std::lock_guard lock(mutex_);
        s->done = true;
      }
      ready_.notify_all();
    }
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::current_exception();
    ready_.notify_all();
  }
}

std::vector<uint8_t> Segmenter::guess(const Segment& s) {
  // A stream fed the reads and link events as a segment's is, its records
  // not shown.
  std::unique_ptr<InputDecoder> d = make_({}, s.lookback_offset);
  for (const Arrival& a : s.lookback) {
    if (a.event)
      d->restart(*a.event);
    else
      d->skip(a.bytes.data(), a.bytes.size());
  }
  return d->state();
}

void Segmenter::feed(InputDecoder& d, Arrival& in, Arrival& out) {
  out.input = in.input;
  out.time_us = in.time_us;
  out.decoded = true;
  out.end = in.end;
  out.error = in.error;
  out.source = in.source;
  out.event = in.event;
  out.detail = in.detail;
  if (in.event) {
    d.link(*in.event, in.detail, in.time_us, out.output);
  } else if (in.end) {
    d.feed(nullptr, 0, true, in.time_us, out.output, out.diagnostics);
  } else {
    out.read = in.bytes.size();
    if (how_.replayed) d.stamps(InputDecoder::Stamps::kReplay, &in.stamps);
    d.feed(in.bytes.data(), in.bytes.size(), false, in.time_us, out.output, out.diagnostics);
  }
}

// Decodes the segment's arrivals from `start`. While the output held is
// over the limit, a segment that is not the next to be handed over waits
// after each arrival; the next one never does, so the run goes on.
void Segmenter::decode(Segment& s, std::span<const uint8_t> start) {
  std::unique_ptr<InputDecoder> d = make_(start, s.offset);
  {
    std::lock_guard lock(mutex_);
    held_ -= s.output;
  }
  s.decoded.clear();
  s.output = 0;
  for (Arrival& a : s.arrivals) {
    Arrival& out = s.decoded.emplace_back();
    feed(*d, a, out);
    const uint64_t n = out.output.size() + out.diagnostics.size();
    s.output += n;
    std::unique_lock lock(mutex_);
    held_ += n;
    room_.wait(lock, [&] {
      return stopping_ || held_ < how_.output_limit || segments_.front().get() == &s;
    });
    if (stopping_) return;
  }
  s.ledger = d->ledger();
  s.end = d->state();
}

bool Segmenter::take(Arrival& a, uint32_t wait_ms) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (failure_) std::rethrow_exception(failure_);
    if (finished_) return false;
    if (segments_.empty() || !segments_.front()->done) {
      if (!ready_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] {
            return failure_ || (!segments_.empty() && segments_.front()->done);
          }))
        return false;
      continue;
    }
    Segment& s = *segments_.front();
    if (!s.checked) {
      if (!s.first && s.guess != last_end_) {
        // The guess was not where the stream before it ended: decoded again
        // from there.
        ++redone_;
        lock.unlock();
        decode(s, last_end_);
        lock.lock();
      }
      s.checked = true;
      add_ledger(ledger_, s.ledger);
      last_end_ = std::move(s.end);
      ++handed_;
      s.arrivals = {};
      s.lookback = {};
    }
    if (!s.decoded.empty()) {
      a = std::move(s.decoded.front());
      s.decoded.pop_front();
      const bool over = held_ >= how_.output_limit;
      held_ -= a.output.size() + a.diagnostics.size();
      finished_ = a.end;
      if (over && held_ < how_.output_limit) room_.notify_all();
      return true;
    }
    segments_.pop_front();
    --next_;
    room_.notify_all();
  }
}

portlog_ledger Segmenter::ledger() const {
  std::lock_guard lock(mutex_);
  return ledger_;
}

uint64_t Segmenter::segments() const {
  std::lock_guard lock(mutex_);
  return handed_;
}

uint64_t Segmenter::redone() const {
  std::lock_guard lock(mutex_);
  return redone_;
}

}  // namespace portlog::cli
