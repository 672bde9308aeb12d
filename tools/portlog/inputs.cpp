#include "inputs.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "args.h"

namespace portlog::cli {
namespace {

constexpr uint32_t kWaitingPerInput = 8;
constexpr uint32_t kFollowPollMs = 100;

// Splits "A:B" at its last colon; false when there is none or B is empty.
bool split_last(const std::string& s, std::string& a, std::string& b) {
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
  if (source.rfind("tcp:", 0) == 0) return parse_tcp(source.substr(4), spec, error);
  std::string device, baud;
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
      close_descriptor(fd);
      fd = -1;
      as.kind = InputSpec::kSerial;
    }
  }
  if (fd >= 0) {
    input.identified = file_id(fd, input.id);
    input.regular = regular_file_size(fd, input.size);
    input.source = descriptor_source(fd);
    return true;
  }
  if (as.kind == InputSpec::kSerial) {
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
  if (waiting_.size() <= a.input) waiting_.resize(a.input + 1);
  changed_.wait(lock, [&] { return waiting_[a.input] < kWaitingPerInput; });
  ++waiting_[a.input];
  queue_.push_back(std::move(a));
  changed_.notify_all();
}

bool Mailbox::take(Arrival& a, uint32_t wait_ms) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return !queue_.empty(); }))
    return false;
  a = std::move(queue_.front());
  queue_.pop_front();
  --waiting_[a.input];
  changed_.notify_all();
  return true;
}

void start_reader(size_t index, std::unique_ptr<Source> source, uint32_t chunk, bool follow,
                  std::shared_ptr<Mailbox> mailbox) {
  std::thread([index, source = std::move(source), chunk, follow, mailbox] {
    try {
      for (;;) {
        Arrival a;
        a.input = index;
        a.bytes.resize(chunk);
        const int64_t n = source->read(a.bytes.data(), chunk, a.error);
        a.time_us = now_us();
        if (n == 0 && follow) {
          std::this_thread::sleep_for(std::chrono::milliseconds(kFollowPollMs));
          continue;
        }
        a.bytes.resize(n > 0 ? size_t(n) : 0);
        a.end = n <= 0;
        mailbox->put(std::move(a));
        if (n <= 0) return;
      }
    } catch (const std::exception&) {
      Arrival a;
      a.input = index;
      a.end = true;
      a.error = "out of memory";
      mailbox->put(std::move(a));
    }
  }).detach();
}

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace portlog::cli
