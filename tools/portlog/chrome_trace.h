// decode --format chrome-trace: the records as Trace Event Format JSON (the
// JSON array form), for Perfetto and Chromium's trace viewers.
//
// Each input is a process (process_name: the input's name). Entries are
// instant events ("ph":"i", thread scope) on one thread per source (a
// tag's name; entries without a tag on one per kind, "(event)", "(time)",
// ...), named by their text (its first 120 bytes) or their kind, with the
// record's JSON object as "args". Diagnostics, rejects and link events
// (reconnected, truncated, ...; "link EVENT", category "link") are instant
// events on the input's thread 1, "diagnostics". Counters ("ph":"C") from the
// ledger give each second of receive time what it brought: "bytes" (bytes
// read), "entries", "rejects" and "dropped" (bytes dropped, one series per
// reason), stamped with the second's start; a second without reads counts 0.
// Timestamps are receive times in microseconds since 1970 (UTC).
//
// The array is written as it goes, one event a line, "[" first and "]" once
// every input has ended, so a file cut after any line still loads by the
// viewers' rule for a trace that was cut off (a last comma dropped, the "]"
// added).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input_decoder.h"

namespace portlog::cli {

class ChromeTrace {
 public:
  ChromeTrace();
  ~ChromeTrace();
  ChromeTrace(const ChromeTrace&) = delete;
  ChromeTrace& operator=(const ChromeTrace&) = delete;

  // The sink of the next input (its process), named `name`; it lives as long
  // as the trace. `stamps` false: raw records show 0 seconds and 0
  // microseconds.
  RecordSink* input(const std::string& name, bool stamps);

 private:
  class Process;
  friend class Process;
  // Appends one event, `{...}` without a line end, to the array in `out`.
  void event(const std::string& json, RenderArea& out);
  // One input has ended; the array closes once all have.
  void ended(RenderArea& out);

  std::vector<std::unique_ptr<Process>> processes_;
  bool started_ = false;
  size_t ended_ = 0;
};

}  // namespace portlog::cli
