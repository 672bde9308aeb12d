// pyCommonlogInit, pyResetBuffer and pQuit.
#include <cstdlib>

#include "core/buffers.h"
#include "core/report.h"
#include "portlog.h"

using namespace portlog;

extern "C" {

PORTLOG_API void pyCommonlogInit(void) {
  buffer_recreate(&frameBuffer, kBufferCapacity);
  buffer_recreate(&rxBuffer, kBufferCapacity);
  report("uis trace id num %u\r\n", unsigned(traceCount));
}

PORTLOG_API void pyResetBuffer(void) {
  // The frame buffer and the trace table stay as they are.
  buffer_recreate(&rxBuffer, kBufferCapacity);
}

PORTLOG_API void pQuit(void) {
  buffer_release(&rxBuffer);
  buffer_release(&frameBuffer);
  std::free(traceTable);  // traceCount keeps its value
  // With the pointer null, a second pQuit frees null here, which does nothing, instead of freeing
  // the same table twice.
  traceTable = nullptr;
  report("quit\r\n");
}

}  // extern "C"
