/*
 * Streams one HTML page into the output file, filling the gaps of a fixed frame text. The cursor
 * rest_ only moves forward through that frame, so the calls must come as begin once, rows for each
 * piece, then finish once. Pieces are compressed on other threads while a queue of futures keeps
 * them in the order they were handed in; only the calling thread writes to the file. A write that
 * fails makes the call return false with the reason in error.
 */
#include "report_page.h"

#include <thread>

#include "report_assets.h"
#include "report_data.h"

namespace portlog::cli {
namespace {

// The frame's text up to `marker`, and in `rest` what follows the marker.
std::string_view up_to(std::string_view& rest, std::string_view marker) {
  // With "a@X@b" and marker "@X@", at is 1, so "a" is returned and "b" is left. A marker that is
  // not found yields all the remaining text and leaves rest empty.
  const size_t at = rest.find(marker);
  const std::string_view before = rest.substr(0, at);
  rest.remove_prefix(at == std::string_view::npos ? rest.size() : at + marker.size());
  return before;
}

}  // namespace

std::string html_escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

PageWriter::PageWriter(OutputFile& file, int level)
    : file_(file), level_(level), rest_(assets::kFrame) {
  // hardware_concurrency may return 0 when the number is unknown, so 0 and 1 both become 2, while
  // 64 becomes 16.
  const unsigned cores = std::thread::hardware_concurrency();
  most_ = cores < 2 ? 2 : cores > 16 ? 16 : cores;
}

PageWriter::~PageWriter() {
  // The tasks read level_ through this, so they must end before the object goes. A future whose
  // get() threw is still queued but no longer valid, and waiting on it would be undefined.
  for (std::future<Packed>& f : pending_)
    if (f.valid()) f.wait();
}

bool PageWriter::put(std::string_view s, std::string& error) {
  written_ += s.size();
  return file_.write(s.data(), s.size(), error);
}

bool PageWriter::begin(std::string_view title, std::string& error) {
  const std::string notices = "uPlot:\n" + std::string(assets::kUplotLicense) + "\nfflate:\n" +
                              std::string(assets::kFflateLicense);
  // The && chain runs left to right, which makes the up_to calls meet the markers in the frame's
  // order; moving one would skip the text between. The title and notices are escaped, but styles
  // and scripts go in as they are, since HTML decodes no character references inside those
  // elements.
  return put(up_to(rest_, "@TITLE@"), error) && put(html_escaped(title), error) &&
         put(up_to(rest_, "@STYLE@"), error) && put(assets::kUplotStyle, error) &&
         put(assets::kStyle, error) && put(up_to(rest_, "@NOTICES@"), error) &&
         put(html_escaped(notices), error) && put(up_to(rest_, "@LIBRARIES@"), error) &&
         put("<script>", error) && put(assets::kFflateScript, error) &&
         put("</script>\n<script>", error) && put(assets::kUplotScript, error) &&
         put("</script>\n", error) && put(up_to(rest_, "@DATA@"), error);
}

bool PageWriter::write_piece(std::string_view kind, const std::string& packed, size_t size,
                             std::string& error) {
  // Base64 holds no "<" or quote, so packed cannot end the element early and needs no escaping.
  return put("<script type=\"application/octet-stream\" class=\"portlog-", error) &&
         put(kind, error) && put("\" data-size=\"", error) && put(std::to_string(size), error) &&
         put("\">", error) && put(packed, error) && put("</script>\n", error);
}

bool PageWriter::write_oldest(std::string& error) {
  // get() blocks until the oldest piece is compressed and rethrows what its task threw.
  const Packed packed = pending_.front().get();
  pending_.pop_front();
  return write_piece("rows", packed.columns, 0, error) &&
         write_piece("lines", packed.lines, packed.lines_size, error);
}

bool PageWriter::rows(std::string columns, std::string lines, std::string& error) {
  // Room is made before the new task starts: with most_ at 4 and 4 pending, one is written,
  // leaving 3, and the new one makes 4.
  while (pending_.size() >= most_)
    if (!write_oldest(error)) return false;
  pending_.push_back(std::async(
      std::launch::async, [columns = std::move(columns), lines = std::move(lines), this] {
        return Packed{pack_piece(columns, level_), pack_piece(lines, level_), lines.size()};
      }));
  // Whatever is done already goes out now.
  while (!pending_.empty() &&
         pending_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)
    if (!write_oldest(error)) return false;
  return true;
}

bool PageWriter::finish(const std::string& metadata, std::string& error) {
  // The queue is drained first so that the metadata follows every piece of rows.
  while (!pending_.empty())
    if (!write_oldest(error)) return false;
  return write_piece("meta", pack_piece(metadata, level_), metadata.size(), error) &&
         put(up_to(rest_, "@SCRIPT@"), error) && put("<script>", error) &&
         put(assets::kScript, error) && put("</script>", error) && put(rest_, error);
}

}  // namespace portlog::cli
