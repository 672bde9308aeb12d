// pyCommonlogInit, pyResetBuffer and pQuit.
#include <cstdlib>

#include "core/buffers.h"
#include "core/report.h"
#include "legacy/legacy_state.h"
#include "portlog.h"
#include "table/trace_table.h"

using namespace portlog;

namespace {

// The received bytes are gone, and with them a flag kept from the last frame.
void forget_received() {
  StreamState& s = legacy_state();
  s.framer = {};
  s.front_counted = false;
}

}  // namespace

extern "C" {

PORTLOG_API void pyCommonlogInit(void) {
  buffer_recreate(&frameBuffer, kBufferCapacity);
  buffer_recreate(&rxBuffer, kBufferCapacity);
  forget_received();
  print_line("uis trace id num %u\r\n", traceCount);
}

PORTLOG_API void pyResetBuffer(void) {
  buffer_recreate(&rxBuffer, kBufferCapacity);
  forget_received();
}

PORTLOG_API void pQuit(void) {
  buffer_release(&rxBuffer);
  buffer_release(&frameBuffer);
  forget_received();
  table_release(traceTable);  // traceCount keeps its value
  traceTable = nullptr;
  print_line("quit\r\n");
}

}  // extern "C"
