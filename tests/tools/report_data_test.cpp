// The report's data as the tool packs it: base64, the JSON and HTML text of
// its own, and rows in pieces whatever their size, every line kept.
#include "report_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json.h"
#include "records.h"
#include "report_page.h"
#include "samples.h"

namespace portlog::cli {
namespace {

using namespace std::literals;

TEST(ReportText, Base64AsRfc4648Says) {
  // The sv suffix takes the length from the literal, so the last case keeps its zero byte: ff fe
  // 00 splits into sixes 63, 63, 56, 0, which are "//4A", with no padding.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {""sv, ""sv},
      {"f"sv, "Zg=="sv},
      {"fo"sv, "Zm8="sv},
      {"foo"sv, "Zm9v"sv},
      {"foob"sv, "Zm9vYg=="sv},
      {"fooba"sv, "Zm9vYmE="sv},
      {"foobar"sv, "Zm9vYmFy"sv},
      {"\xff\xfe\x00"sv, "//4A"sv},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64(in), out) << in;
}

TEST(ReportText, JsonStringsKeepEveryByte) {
  std::string out;
  json_string(out, "a\"b\\c\r\n\x01\x7f\x80\xff</script>"sv);
  // Bytes from 0x80 up are escaped one at a time, not read as UTF-8, so the string comes out as
  // plain ASCII.
  EXPECT_EQ(out, R"("a\"b\\c\u000d\u000a\u0001\u007f\u0080\u00ff</script>")");
  std::string object;
  Json j(object);
  j.open('{').text("a", "x").open("b", '[').element().raw("1").element().raw("2").close(']');
  j.number("c", 3).close('}');
  EXPECT_EQ(object, R"({"a":"x","b":[1,2],"c":3})");
}

TEST(ReportText, HtmlEscapesMarkup) {
  // An ampersand of the input is escaped once, and those the escapes bring in are left alone: "<"
  // must give "&lt;", not "&amp;lt;".
  EXPECT_EQ(html_escaped("<title>a & 'b' \"c\"</title>"),
            "&lt;title&gt;a &amp; &#39;b&#39; &quot;c&quot;&lt;/title&gt;");
}

// The columns of a piece, read back: rows, then each column's bytes.
struct Piece {
  uint32_t rows = 0;
  std::vector<std::string> columns;
};

uint32_t u32(const std::string& s, size_t at) {
  // Lowest byte first: 01 02 00 00 is 513. The casts to uint8_t stop a char of 0x80 or more from
  // being sign-extended over the higher bytes.
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
         uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

Piece read_piece(const std::string& columns) {
  Piece p;
  p.rows = u32(columns, 0);
  size_t at = 4;
  for (int c = 0; c < 8; ++c) {
    const uint32_t n = u32(columns, at);
    p.columns.push_back(columns.substr(at + 4, n));
    at += 4 + n;
  }
  // substr shortens a length that runs past the end without an error, so this check catches it, as
  // well as bytes left behind the eighth column.
  EXPECT_EQ(at, columns.size());
  return p;
}

// Seven bits a byte, lowest first, the top bit set while more follow: AC 02 is 44 + 2 * 128 = 300.
// A value whose last byte is missing is dropped, which the row count check then shows.
std::vector<uint64_t> varints(const std::string& bytes) {
  std::vector<uint64_t> out;
  uint64_t v = 0;
  int shift = 0;
  for (const char ch : bytes) {
    v |= uint64_t(uint8_t(ch) & 0x7F) << shift;
    shift += 7;
    if ((uint8_t(ch) & 0x80) == 0) {
      out.push_back(v);
      v = 0;
      shift = 0;
    }
  }
  return out;
}

TEST(ReportData, PiecesOfAnySizeHoldEveryRowAndLine) {
  encode::SampleOptions o;
  o.damage = true;
  const auto stream = encode::common_sample(o);
  for (const size_t piece_bytes : {size_t(1), size_t(5000), size_t(1) << 20}) {
    std::vector<std::pair<std::string, std::string>> pieces;
    ReportInput input;
    input.name = "common.bin";
    input.protocol = PORTLOG_PROTOCOL_COMMON;
    ReportData data(
        {input}, [&](std::string c, std::string l) { pieces.emplace_back(c, l); }, piece_bytes);
    View view;
    view.sink = &data;
    InputDecoder decoder(PORTLOG_PROTOCOL_COMMON, nullptr, view);
    RenderArea out, diagnostics;
    // The order matters to the data: the arrival is announced before its bytes are decoded, and
    // the input is ended with its ledger before finish makes the JSON.
    data.arrival(0, ReportData::kNoTime);
    decoder.feed(stream.data(), stream.size(), true, 0, out, diagnostics);
    data.ended(0, decoder.ledger());
    const std::string meta = data.finish("t");
    EXPECT_TRUE(out.empty());
    // The same entries as decode shows them, a line each; its rejects are
    // notes.
    View text;
    text.terminal = true;
    InputDecoder reference(PORTLOG_PROTOCOL_COMMON, nullptr, text);
    RenderArea area, unused;
    reference.feed(stream.data(), stream.size(), true, 0, area, unused);
    const std::string_view shown = area.text();
    std::string lines;
    // Each line must end in a newline: without one, find gives npos, end + 1 wraps to 0 and the
    // loop starts again.
    for (size_t at = 0, end; at < shown.size(); at = end + 1) {
      end = shown.find('\n', at);
      if (shown.compare(at, 7, "reject ") != 0) lines += shown.substr(at, end + 1 - at);
    }
    std::string joined;
    uint64_t rows = 0, offset_sum = 0;
    for (const auto& [columns, piece_lines] : pieces) {
      const Piece p = read_piece(columns);
      rows += p.rows;
      EXPECT_EQ(varints(p.columns[6]).size(), p.rows);
      size_t at = 0;
      // Column 6 holds the byte length of each row's line; the piece's text has no separators, so
      // the newline is put back here.
      for (const uint64_t n : varints(p.columns[6])) {
        joined += piece_lines.substr(at, n) + "\n";
        at += n;
      }
      EXPECT_EQ(at, piece_lines.size());
      uint64_t offset = 0;
      // The offset starts from 0 in each piece and is raised before it is summed: stored values 10
      // and 6 give offsets 5 and 8, and add 13. Halving undoes a zigzag code only for differences
      // that are not negative.
      for (const uint64_t z : varints(p.columns[5])) offset_sum += offset += z / 2;  // rising
      // The limit is no reason to split a row: at one byte, each piece still carries one whole
      // row.
      if (piece_bytes == 1) {
        EXPECT_EQ(p.rows, 1u);
      }
    }
    EXPECT_EQ(rows, data.entries());
    EXPECT_EQ(rows, entries_of(decoder.ledger()));
    EXPECT_NE(offset_sum, 0u);
    EXPECT_EQ(joined, lines) << piece_bytes;
    EXPECT_NE(meta.find("\"summary\":\"" + summary(decoder.ledger()) + "\""), std::string::npos);
    EXPECT_NE(meta.find("\"notes\":[{\"row\":"), std::string::npos);
  }
}

}  // namespace
}  // namespace portlog::cli
