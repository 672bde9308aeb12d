// A capture that portlog wrote, read back as the arrivals of the live run:
// every read with its receive time and the stamps of its raw records, every
// link event and every input's end, in the order they were decoded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "inputs.h"
#include "pcapng.h"
#include "platform.h"

namespace portlog::cli {

// True when the file is a capture (by its first bytes); `id` is its identity.
bool is_capture_file(const std::string& path, FileId& id);

class Replay : public Arrivals {
 public:
  // A catalogue the capture holds.
  struct Catalogue {
    std::string name;  // as the live run named it
    std::string csv;
    std::vector<uint32_t> inputs;
  };

  // Opens the capture and reads its head: the interfaces and catalogues
  // described before its first read. False with `error` set.
  bool open(const std::string& path, std::string& error);

  // The inputs (interfaces) and catalogues of the head.
  const std::vector<pcapng::Interface>& inputs() const { return reader_->interfaces(); }
  const std::vector<Catalogue>& catalogues() const { return catalogues_; }
  // The live run's start (its relative clock's zero): as recorded, or the
  // first read's time.
  int64_t start_us() const { return start_us_; }

  bool take(Arrival& a, uint32_t wait_ms) override;

 private:
  bool next();
  bool read_packets(Arrival& a);
  void end_all(const std::string& error);

  std::string path_;
  std::unique_ptr<Source> file_;
  std::unique_ptr<pcapng::Reader> reader_;
  pcapng::Record record_;
  bool have_record_ = false;  // record_ is read and not yet taken
  std::vector<Catalogue> catalogues_;
  size_t head_inputs_ = 0;
  int64_t start_us_ = 0, last_us_ = 0;
  std::vector<bool> ended_;
  std::deque<Arrival> ends_;
  bool done_ = false;
};

}  // namespace portlog::cli
