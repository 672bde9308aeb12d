/*
 * Turns a recorded capture back into the sequence of arrivals a decoder can be fed with. open()
 * consumes the head, keeping catalogues and the start time, and leaves the first read or event in
 * record_ for take(). From then on record_ with have_record_ is a one-record lookahead: whoever
 * uses the record clears the flag, and whoever leaves it set hands it to the next step. When the
 * records run out or cannot be followed, the inputs still open are given end arrivals in ends_,
 * which take() hands out before it returns false.
 */
#include "replay.h"

#include <cerrno>
#include <cstring>

namespace portlog::cli {

// Judges the file by its content, not its name. `id` is asked for while the file is still open, so
// it belongs to the very file whose bytes were tested.
bool is_capture_file(const std::string& path, FileId& id) {
  const int fd = open_reading(path);
  if (fd < 0) return false;
  uint8_t head[12];
  size_t n = 0;
  std::unique_ptr<Source> file = descriptor_source(fd);
  std::string error;
  int64_t got;
  // One read may give fewer bytes than asked, so reading goes on until 12 are held, the file ends
  // or a read fails. A shorter file is judged by the n bytes it gave.
  while (n < sizeof head && (got = file->read(head + n, sizeof head - n, error)) > 0)
    n += size_t(got);
  return file_id(fd, id) && pcapng::is_capture(head, n);
}

bool Replay::open(const std::string& path, std::string& error) {
  path_ = path;
  const int fd = open_reading(path);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  file_ = descriptor_source(fd);
  // The callback keeps `this`, so a Replay must stay at its address once opened.
  reader_ = std::make_unique<pcapng::Reader>(
      [this](uint8_t* into, size_t n, std::string& why) { return file_->read(into, n, why); });
  bool session = false;
  while (next()) {
    const pcapng::Record& r = record_;
    if (r.kind == pcapng::Record::kCatalogue) {
      uint8_t digest[32];
      // Checked before the catalogue is kept, so a damaged one stops the replay instead of
      // decoding entries with wrong text.
      if (!sha256(r.data.data(), r.data.size(), digest) ||
          std::memcmp(digest, r.sha256, sizeof digest) != 0) {
        error = path + ": the catalogue " + r.text +
                " it holds is damaged (its SHA-256 is not the one recorded)";
        return false;
      }
      catalogues_.push_back({r.text, std::string(r.data), r.interfaces});
    } else if (r.kind == pcapng::Record::kSession) {
      start_us_ = r.time_us;
      session = true;
    } else if (r.kind != pcapng::Record::kInterface) {
      // have_record_ stays true here, which is how take() finds this record again.
      break;  // the first read or event: taken first
    }
    have_record_ = false;
  }
  // next() returns false both at the end and on a failure; only the reader's error tells them
  // apart.
  if (!reader_->error().empty()) {
    error = path + ": " + reader_->error();
    return false;
  }
  if (!session && have_record_) start_us_ = record_.time_us;
  // The number of inputs is fixed here, because the reader may meet more interfaces later while
  // ended_ and the callers' tables keep this size.
  head_inputs_ = inputs().size();
  ended_.assign(head_inputs_, false);
  return true;
}

// Reads the next record into record_.
bool Replay::next() {
  have_record_ = reader_->next(record_);
  return have_record_;
}

// Every input not ended yet ends at the last time read; the first says why
// when the capture could not be read to its end.
void Replay::end_all(const std::string& error) {
  // With three inputs of which input 1 has ended, this queues ends for 0 and 2, and only the one
  // for 0 carries the error.
  for (size_t i = 0; i < ended_.size(); ++i) {
    if (ended_[i]) continue;
    Arrival a;
    a.input = i;
    a.end = true;
    a.time_us = last_us_;
    if (ends_.empty() && !error.empty()) {
      a.error = error;
      a.source = path_;
    }
    ended_[i] = true;
    ends_.push_back(std::move(a));
  }
  done_ = true;
}

// The parts of a read recorded in several packet blocks, after its split
// record; false when they are not there.
bool Replay::read_packets(Arrival& a) {
  // Copied out first, since next() overwrites record_ with each part.
  const uint32_t input = record_.interface, parts = record_.parts;
  have_record_ = false;
  for (uint32_t k = 0; k < parts; ++k) {
    if (!next() || record_.kind != pcapng::Record::kPacket || record_.interface != input)
      return false;
    // The joined read takes the time of its first part.
    if (k == 0) a.time_us = record_.time_us;
    a.bytes.insert(a.bytes.end(), record_.data.begin(), record_.data.end());
    have_record_ = false;
  }
  return true;
}

// Each turn uses up at least one record or ends the replay. The wait is not used, as nothing is
// waited for in a file.
bool Replay::take(Arrival& a, uint32_t) {
  while (ends_.empty() && !done_) {
    if (!have_record_ && !next()) {
      end_all(reader_->error());
      break;
    }
    const pcapng::Record& r = record_;
    const bool of_input = r.kind == pcapng::Record::kPacket || r.kind == pcapng::Record::kSplit ||
                          r.kind == pcapng::Record::kEvent;
    if (!of_input) {
      have_record_ = false;  // statistics, stamps without their read, what the head had
      continue;
    }
    // This test must come before ended_ is indexed with the interface number.
    if (r.interface >= head_inputs_) {
      end_all("interface " + std::to_string(r.interface) +
              " is described after the first read: it is not replayed");
      break;
    }
    a = Arrival();
    a.input = r.interface;
    if (r.kind == pcapng::Record::kEvent) {
      a.time_us = r.time_us;
      if (r.event == pcapng::Event::kEnded) {
        a.end = true;
        ended_[a.input] = true;
      } else {
        a.event = r.event;
        a.detail = r.text;
      }
      have_record_ = false;
      // Kept for end_all, which stamps the ends it makes up with the last time seen.
      last_us_ = a.time_us;
      return true;
    }
    if (r.kind == pcapng::Record::kSplit) {
      if (!read_packets(a)) {
        end_all("at byte " + std::to_string(reader_->offset()) +
                ": a read split in parts without its parts");
        break;
      }
    } else {
      a.time_us = r.time_us;
      a.bytes.assign(r.data.begin(), r.data.end());
      have_record_ = false;
    }
    last_us_ = a.time_us;
    // The stamps of its raw records follow the read.
    if (next() && record_.kind == pcapng::Record::kStamps && record_.interface == a.input) {
      a.stamps = record_.stamps;
      have_record_ = false;
    }
    // A read of an ended input, or one without bytes, is passed over, but only after its stamps
    // are consumed too.
    if (ended_[a.input] || a.bytes.empty()) continue;
    return true;
  }
  if (ends_.empty()) return false;
  a = std::move(ends_.front());
  ends_.pop_front();
  return true;
}

}  // namespace portlog::cli
