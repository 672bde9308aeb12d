// The report's page: one HTML file with every script, style and datum
// inline. It is written as it is made: the page's head, then each piece of
// data as soon as it is compressed (on threads of their own, at most a few
// at a time), then the metadata and the page's own script.
#pragma once

#include <deque>
#include <future>
#include <string>
#include <string_view>

#include "files.h"

namespace portlog::cli {

class PageWriter {
 public:
  // zlib's level for the data: 1 (fastest) to 9 (smallest).
  static constexpr int kLevel = 1;

  explicit PageWriter(OutputFile& file, int level = kLevel);
  ~PageWriter();

  // Writes the page up to its data; the title is HTML-escaped.
  bool begin(std::string_view title, std::string& error);
  // Compresses a piece of rows and writes it in its turn.
  bool rows(std::string columns, std::string lines, std::string& error);
  // Writes the metadata, the page's script and its end.
  bool finish(const std::string& metadata, std::string& error);

  uint64_t written() const { return written_; }

 private:
  bool put(std::string_view s, std::string& error);
  bool write_oldest(std::string& error);
  bool write_piece(std::string_view kind, const std::string& packed, size_t size,
                   std::string& error);

  OutputFile& file_;
  int level_;
  size_t most_;  // pieces compressed at once
  struct Packed {
    std::string columns, lines;  // in base64
    size_t lines_size;           // before compression
  };
  std::deque<std::future<Packed>> pending_;
  std::string_view rest_;  // of the page's frame, after what is written
  uint64_t written_ = 0;
};

// Text for HTML: & < > " ' as character references.
std::string html_escaped(std::string_view s);

}  // namespace portlog::cli
