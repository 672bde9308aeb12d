// decode's inputs: what a source names, opening it, and reading every input
// on a thread of its own, the bytes handed to the decoding thread in the order
// in which they arrived.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pcapng.h"
#include "platform.h"
#include "records.h"

namespace portlog::cli {

constexpr uint32_t kDefaultBaud = 115200;

struct InputSpec {
  enum Kind { kFile, kStandardInput, kSerial, kTcp };
  Kind kind = kFile;
  std::string path;  // a file or serial device
  uint32_t baud = kDefaultBaud;
  std::string host, port;
};

// A source as decode takes it: "-" (standard input), "tcp:HOST:PORT",
// DEVICE:BAUD or a Windows COM port (a serial port), or a file (a terminal
// device is read as a serial port at the default rate).
bool parse_source(const std::string& source, InputSpec& spec, std::string& error);
// DEVICE[:BAUD] of --serial.
bool parse_serial(const std::string& value, InputSpec& spec, std::string& error);
// HOST:PORT of --tcp.
bool parse_tcp(const std::string& value, InputSpec& spec, std::string& error);

// An opened input.
struct OpenInput {
  std::unique_ptr<Source> source;
  int fd = -1;  // a file's descriptor, which the source reads
  FileId id;    // of a file, device or standard input
  bool identified = false;
  bool regular = false;  // a regular file: its bytes are there already
  uint64_t size = 0;     // of a regular file
};

// Opens the input; false with `error` ("cannot read X: reason").
bool open_input(const InputSpec& spec, const std::string& name, OpenInput& input,
                std::string& error);

// What a reader hands over: bytes, a link event, or the end of an input.
struct Arrival {
  size_t input = 0;
  std::vector<uint8_t> bytes;
  int64_t time_us = 0;                 // when they arrived: microseconds since 1970, UTC
  std::optional<pcapng::Event> event;  // a link event (never kEnded: that is `end`)
  std::string detail;                  // the event's
  bool end = false;
  std::string error;   // with `end`: why reading stopped, when it failed
  std::string source;  // what the error is about, when not the input itself
  // A replayed read: the times its raw records were stamped with.
  std::vector<pcapng::Stamp> stamps;
  // A read decoded already (decode --jobs): `read` bytes, what they made of
  // the output and of the diagnostics' lines. With `end`, what the end of
  // input made.
  bool decoded = false;
  uint64_t read = 0;
  RenderArea output, diagnostics;
};

// Where a run's arrivals come from, in the order they are to be decoded.
class Arrivals {
 public:
  virtual ~Arrivals() = default;
  // The next arrival; false when none came within `wait_ms`.
  virtual bool take(Arrival& a, uint32_t wait_ms) = 0;
};

// Arrivals from any number of readers, in order; each reader has at most a
// few arrivals waiting, so a fast file does not fill the memory.
class Mailbox : public Arrivals {
 public:
  void put(Arrival a);
  bool take(Arrival& a, uint32_t wait_ms) override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Arrival> queue_;
  std::vector<uint32_t> waiting_;  // per input
};

// How a reader thread reads its input.
struct Reading {
  size_t index = 0;  // the input's, in its arrivals
  uint32_t chunk = 65536;
  // A regular file read on as it grows: when it shrinks it is read again
  // from its start (kTruncated), and when its path names another file, that
  // one is read on (kRotated). A path that does not exist yet is waited for.
  bool follow = false;
  // A serial port or TCP connection opened again when it is lost
  // (kDisconnected, then kReconnected), and waited for when it cannot be
  // opened at the start.
  bool reconnect = false;
  InputSpec spec;  // how to open it
  int fd = -1;     // a followed file's descriptor
};

// Reads the input on a thread of its own until its end (never, when it is
// followed or reconnected), in reads of at most `chunk` bytes, each handed
// over as it arrives; `source` null: the input is opened by the thread (and
// kConnected handed over). The thread ends by itself; at the process's end it
// may still wait for bytes.
void start_reader(Reading how, std::unique_ptr<Source> source, std::shared_ptr<Mailbox> mailbox);

// Microseconds since 1970, UTC.
int64_t now_us();

}  // namespace portlog::cli
