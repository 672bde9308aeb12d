/*
 * Works out what a source string names, opens it, and reads it on a detached thread. Each reader
 * loops over read and put, and the decoding side takes arrivals from the one mailbox they share,
 * whose mutex guards the queue and the per-input counts. A reader that gets too far ahead blocks
 * in put until its arrivals are taken. Lost connections and changed files are handled inside the
 * reader, which reports them as events in the same queue, so they keep their place among the
 * bytes.
 */
#include "inputs.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "args.h"

namespace portlog::cli {
namespace {

// With the default chunk of 65536 bytes, at most 512 KiB of read bytes wait per input.
constexpr uint32_t kWaitingPerInput = 8;
constexpr uint32_t kFollowPollMs = 100;
// Opening again: the first try after this long, each next after twice as
// long, at most kLastRetryMs.
constexpr uint32_t kFirstRetryMs = 100, kLastRetryMs = 2000;

// Splits "A:B" at its last colon; false when there is none or B is empty.
bool split_last(const std::string& s, std::string& a, std::string& b) {
  // The last colon is used because the first part may hold colons itself: "[::1]:5000" gives
  // "[::1]" and "5000". A may come out empty, so callers check it.
  const size_t colon = s.rfind(':');
  if (colon == std::string::npos || colon + 1 == s.size()) return false;
  a = s.substr(0, colon);
  b = s.substr(colon + 1);
  return true;
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool parse_baud(const std::string& text, uint32_t& baud, std::string& error) {
  uint64_t v;
  if (!parse_number(text, 0xFFFFFFFFu, v) || v == 0) {
    error = "the baud rate " + text + " is not a positive number";
    return false;
  }
  if (!baud_rate_supported(uint32_t(v))) {
    error = "the baud rate " + text + " is not one this system's serial ports take";
    return false;
  }
  baud = uint32_t(v);
  return true;
}

}  // namespace

bool parse_serial(const std::string& value, InputSpec& spec, std::string& error) {
  spec.kind = InputSpec::kSerial;
  std::string device, baud;
  // Only digits after the colon count as a rate. Otherwise the whole value is the device, colon
  // included, and spec.baud keeps the value it had.
  if (split_last(value, device, baud) && all_digits(baud) && !device.empty()) {
    spec.path = device;
    return parse_baud(baud, spec.baud, error);
  }
  spec.path = value;
  if (value.empty()) error = "--serial needs a device";
  return !value.empty();
}

bool parse_tcp(const std::string& value, InputSpec& spec, std::string& error) {
  spec.kind = InputSpec::kTcp;
  if (!split_last(value, spec.host, spec.port) || spec.host.empty() || !all_digits(spec.port)) {
    error = "a TCP source is HOST:PORT, not " + value;
    return false;
  }
  uint64_t port;
  if (!parse_number(spec.port, 65535, port) || port == 0) {
    error = "the port " + spec.port + " of " + value + " is not from 1 to 65535";
    return false;
  }
  // [::1]:5000
  if (spec.host.size() > 2 && spec.host.front() == '[' && spec.host.back() == ']')
    spec.host = spec.host.substr(1, spec.host.size() - 2);
  return true;
}

bool parse_source(const std::string& source, InputSpec& spec, std::string& error) {
  if (source == "-") {
    spec.kind = InputSpec::kStandardInput;
    return true;
  }
  // Searching backwards from position 0 tests the prefix only.
  if (source.rfind("tcp:", 0) == 0) return parse_tcp(source.substr(4), spec, error);
  std::string device, baud;
  // Tested before the file case, so a name that ends in a colon and digits, such as "log:9600", is
  // taken as a serial port.
  if ((split_last(source, device, baud) && all_digits(baud) && !device.empty()) ||
      is_serial_port_name(source))
    return parse_serial(source, spec, error);
  spec.kind = InputSpec::kFile;
  spec.path = source;
  return true;
}

bool open_input(const InputSpec& spec, const std::string& name, OpenInput& input,
                std::string& error) {
  std::string why;
  // A copy, because a path given as a file may turn out to be a terminal and is then opened as a
  // serial port with the spec's rate.
  InputSpec as = spec;
  int fd = -1;
  if (spec.kind == InputSpec::kStandardInput) {
    fd = 0;
  } else if (spec.kind == InputSpec::kFile) {
    fd = open_reading(spec.path);
    if (fd < 0) {
      error = "cannot read " + name + ": " + std::strerror(errno);
      return false;
    }
    if (is_terminal(fd)) {
      // Closed here because open_serial opens the device anew by its path.
      close_descriptor(fd);
      fd = -1;
      as.kind = InputSpec::kSerial;
    }
  }
  // Standard input comes through here as well, so it gets an identity and, when redirected from a
  // regular file, a size.
  if (fd >= 0) {
    input.identified = file_id(fd, input.id);
    input.regular = regular_file_size(fd, input.size);
    input.source = descriptor_source(fd);
    input.fd = fd;
    return true;
  }
  if (as.kind == InputSpec::kSerial) {
    // No descriptor is at hand for a serial port, so it is identified by its path. A TCP input
    // stays unidentified.
    input.identified = path_id(as.path, input.id);
    input.source = open_serial(as.path, as.baud, why);
    if (!input.source) error = "cannot read " + name + ": " + why;
  } else {
    input.source = open_tcp(as.host, as.port, why);
    if (!input.source) error = "cannot connect to " + as.host + ":" + as.port + ": " + why;
  }
  return input.source != nullptr;
}

void Mailbox::put(Arrival a) {
  std::unique_lock lock(mutex_);
  // Grows the counts to cover this index; new inputs start at 0.
  if (waiting_.size() <= a.input) waiting_.resize(a.input + 1);
  // Waits only on this input's own count, so one fast input does not hold up the others. The count
  // is looked up by index on each check because another reader may resize the vector during the
  // wait.
  changed_.wait(lock, [&] { return waiting_[a.input] < kWaitingPerInput; });
  ++waiting_[a.input];
  queue_.push_back(std::move(a));
  // Readers and the taker wait on the same condition variable, so waking just one could wake a
  // thread that cannot go on.
  changed_.notify_all();
}

bool Mailbox::take(Arrival& a, uint32_t wait_ms) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return !queue_.empty(); }))
    return false;
  a = std::move(queue_.front());
  queue_.pop_front();
  // Frees a place for this input; the notification lets its reader continue if it was blocked in
  // put.
  --waiting_[a.input];
  changed_.notify_all();
  return true;
}

namespace {

// One input's reading, on its thread.
class InputReader {
 public:
  InputReader(Reading how, std::unique_ptr<Source> source, std::shared_ptr<Mailbox> mailbox)
      : how_(std::move(how)), source_(std::move(source)), mailbox_(std::move(mailbox)) {
    // Notes which file is open at the start, for the later check whether the path names another
    // one. It uses how_ because `how` has been moved from.
    if (how_.fd >= 0) file_id(how_.fd, id_);
  }

  void run() {
    if (!source_ && !open_again(pcapng::Event::kConnected)) return;
    for (;;) {
      // A new arrival for each read, since the last one was moved into the mailbox.
      Arrival a;
      a.input = how_.index;
      a.bytes.resize(how_.chunk);
      const int64_t n = source_->read(a.bytes.data(), how_.chunk, a.error);
      // Taken right after the read, so time spent blocked in put does not count towards the
      // arrival time.
      a.time_us = now_us();
      if (n > 0) {
        a.bytes.resize(size_t(n));
        read_ += uint64_t(n);
        mailbox_->put(std::move(a));
      } else if (n == 0 && how_.follow) {
        // For a followed file, 0 bytes means only the end so far. After a truncation or rotation
        // it reads again at once, otherwise it waits a little first.
        if (!followed_file_changed())
          std::this_thread::sleep_for(std::chrono::milliseconds(kFollowPollMs));
      } else if (how_.reconnect) {
        put_event(pcapng::Event::kDisconnected, n == 0 ? "end of input" : a.error);
        // Lets go of the old source before the input is opened again.
        source_.reset();
        if (!open_again(pcapng::Event::kReconnected)) return;
      } else {
        // The buffer still has the full chunk size and is emptied, so the end carries no bytes.
        // Any read error stays in a.error.
        a.bytes.clear();
        a.end = true;
        mailbox_->put(std::move(a));
        return;
      }
    }
  }

 private:
  void put_event(pcapng::Event event, std::string detail) {
    Arrival a;
    a.input = how_.index;
    a.time_us = now_us();
    a.event = event;
    a.detail = std::move(detail);
    mailbox_->put(std::move(a));
  }

  // Tries to open the input until it opens, waiting longer after each try,
  // then hands over `event`. False when it cannot be opened again at all.
  bool open_again(pcapng::Event event) {
    // The waits run 100, 200, 400, 800, 1600 and then 2000 ms, as doubling 1600 would pass the
    // limit.
    for (uint32_t wait = kFirstRetryMs;; wait = wait * 2 < kLastRetryMs ? wait * 2 : kLastRetryMs) {
      std::string why;
      if (how_.spec.kind == InputSpec::kSerial) {
        source_ = open_serial(how_.spec.path, how_.spec.baud, why);
      } else if (how_.spec.kind == InputSpec::kTcp) {
        source_ = open_tcp(how_.spec.host, how_.spec.port, why);
      } else if (how_.spec.kind == InputSpec::kFile) {
        const int fd = open_reading(how_.spec.path);
        if (fd >= 0) {
          source_ = descriptor_source(fd);
          // Descriptor, identity and byte count change together, so that the next check compares
          // with the file now being read.
          how_.fd = fd;
          file_id(fd, id_);
          read_ = 0;
        }
      } else {
        // Standard input has no path or address by which to open it again.
        return false;
      }
      if (source_) {
        put_event(event, "");
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
  }

  // At the end of a followed file: true when it was truncated (read again
  // from its start) or its path names another file now (which is read on).
  bool followed_file_changed() {
    uint64_t size;
    // Fewer bytes than were read means the file was cut: after 5000 bytes read, a size of 1200
    // starts it over. The event goes out before read_ is cleared because its text names the old
    // count.
    if (regular_file_size(how_.fd, size) && size < read_ && rewind_descriptor(how_.fd)) {
      put_event(pcapng::Event::kTruncated, "the file holds " + std::to_string(size) + " bytes, " +
                                               std::to_string(read_) +
                                               " were read: read again from its start");
      read_ = 0;
      return true;
    }
    FileId now;
    // While the path is missing, as between a rename and the new file's creation, the old file
    // stays open and is polled further.
    if (!path_id(how_.spec.path, now) || now == id_) return false;
    source_.reset();
    if (!open_again(pcapng::Event::kRotated)) return false;
    return true;
  }

  Reading how_;
  std::unique_ptr<Source> source_;
  std::shared_ptr<Mailbox> mailbox_;
  FileId id_;          // of the followed file
  uint64_t read_ = 0;  // bytes read of the followed file
};

}  // namespace

void start_reader(Reading how, std::unique_ptr<Source> source, std::shared_ptr<Mailbox> mailbox) {
  std::thread([how = std::move(how), source = std::move(source), mailbox]() mutable {
    // Copied before `how` is moved away, because the handler below needs it.
    const size_t index = how.index;
    // An exception that left the thread's function would end the whole process. It is turned into
    // this input's end, so the taker does not wait for more from it.
    try {
      InputReader(std::move(how), std::move(source), mailbox).run();
    } catch (const std::exception&) {
      Arrival a;
      a.input = index;
      a.end = true;
      a.error = "out of memory";
      mailbox->put(std::move(a));
    }
  }).detach();
}

// Uses the wall clock, which can be set back, so a later call may return a smaller value.
int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace portlog::cli
