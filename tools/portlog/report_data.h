// The report's data: every entry a row of columns, every diagnostic and
// reject a note, and what the header tells of each input, packed for the
// page in pieces that are compressed and decoded one by one.
//
// A piece of rows is two parts, compressed apart so that the page can show
// the columns of every row before it has decoded every line. The columns,
// little-endian: u32 rows, then eight columns, each a u32 byte count and its
// bytes; one value a row, unsigned LEB128 unless said:
//   0 receive time: microseconds since the previous row of the piece
//     (zigzag; the first from 0); 0 throughout without host time
//   1 input: its index
//   2 level: one byte, 0 to 5 for N E W I D V, 6 for none
//   3 kind: one byte, PORTLOG_ENTRY_*
//   4 tag: 0 for none, else 1 + its index in the tags of the metadata
//   5 stream offset: since the previous row of the same input in the piece
//     (zigzag; the first from 0)
//   6 line length in bytes
//   7 where the text starts in the line (the line's length when it has none)
// The lines: the rows' lines one after the other, each the entry's text line
// as the decoder shows it on a terminal (every byte outside 0x20-0x7E
// escaped), without its line end.
//
// The metadata, a JSON object, tells the inputs, the tags, the notes and the
// link events; see ReportData::metadata.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "input_decoder.h"

namespace portlog::cli {

// One input as the header shows it.
struct ReportInput {
  std::string name;  // as given
  uint32_t protocol = 0;
  std::string catalogue;           // its file name; empty without one
  uint32_t catalogue_entries = 0;  // the identifiers it holds
  std::string fingerprint;         // of the catalogue; empty when not known
};

class ReportData : public RecordSink {
 public:
  // A full piece of rows is handed to `emit`: its columns and its lines.
  using Emit = std::function<void(std::string columns, std::string lines)>;
  static constexpr int64_t kNoTime = INT64_MIN;
  // A piece is handed over once its lines reach this many bytes.
  static constexpr size_t kPieceBytes = 1u << 20;

  ReportData(std::vector<ReportInput> inputs, Emit emit, size_t piece_bytes = kPieceBytes);

  // The records that follow come from this input, received at `time_us`
  // (microseconds since 1970, UTC), or kNoTime.
  void arrival(size_t input, int64_t time_us);
  void record(const portlog_entry& record, int64_t time_us, RenderArea& out) override;
  void fed(const portlog_ledger&, int64_t, bool, RenderArea&) override {}
  // The input's ledger once it has ended.
  void ended(size_t input, const portlog_ledger& ledger);

  // Hands over the last rows and returns the metadata.
  std::string finish(std::string_view title);

  uint64_t entries() const { return rows_; }

 private:
  void row(const portlog_entry& h);
  void note(const portlog_entry& h);
  void link(const portlog_entry& h, int64_t time_us);
  void flush_piece();
  size_t tag_index(std::string_view tag);
  // The record's text line, as on a terminal, without its line end.
  std::string_view line_of(const portlog_entry& h);

  struct Input {
    ReportInput about;
    portlog_ledger ledger{};
    uint64_t entries = 0;
    int64_t first_us = kNoTime, last_us = kNoTime;
    uint64_t piece_offset = 0;  // of its last row in the piece
  };
  std::vector<Input> inputs_;
  Emit emit_;
  size_t piece_bytes_;
  size_t input_ = 0;
  int64_t time_us_ = kNoTime;
  bool host_time_ = false;
  uint64_t rows_ = 0;

  // The piece in the making.
  uint32_t piece_rows_ = 0;
  int64_t piece_time_ = 0;
  std::string columns_[8];
  std::string lines_;

  std::vector<std::string> tags_;
  std::string notes_, events_;  // JSON array elements
  portlog_render_options text_{};
  RenderArea line_;
};

// The page's pieces as the tool writes them: a piece's bytes compressed with
// zlib's deflate and then in base64.
std::string pack_piece(std::string_view bytes, int level);
std::string base64(std::string_view bytes);

}  // namespace portlog::cli
