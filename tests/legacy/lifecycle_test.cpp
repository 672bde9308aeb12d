/*
 * Checks how init, reset and quit treat the global state that the decoders share: the receive
 * buffer, the frame buffer, the trace table and the trace count. Init creates both buffers, reset
 * renews only the receive buffer, and quit removes the buffers and the table but keeps the count.
 * The last test shows that the host decoder's pending bytes and the frame decoders use the same
 * frame buffer, so the two can't be mixed in mid-packet.
 */
#include <gtest/gtest.h>

#include <vector>

#include "capture.h"
#include "core/buffers.h"
#include "encode.h"
#include "legacy/legacy_state.h"
#include "portlog.h"
#include "table/trace_table.h"

namespace portlog {
namespace {

using test::capture_stdout;

// The globals outlive a test, so each one begins and ends with a quit.
class LifecycleTest : public testing::Test {
 protected:
  void SetUp() override {
    capture_stdout([] { pQuit(); });
  }
  void TearDown() override {
    capture_stdout([] { pQuit(); });
    // Quit leaves the count alone, so it has to be cleared by hand or it would show up in the next
    // test's init line.
    traceCount = 0;
  }
};

TEST_F(LifecycleTest, InitCreatesBothBuffersAndReportsTheTraceCount) {
  traceCount = 7;
  EXPECT_EQ(capture_stdout([] { pyCommonlogInit(); }), "uis trace id num 7\r\n");
  EXPECT_NE(rxBuffer.data, nullptr);
  EXPECT_NE(frameBuffer.data, nullptr);
  EXPECT_EQ(rxBuffer.size, 65536u);
  EXPECT_EQ(frameBuffer.size, 65536u);
  EXPECT_EQ(rxBuffer.len, 0u);
  EXPECT_EQ(frameBuffer.len, 0u);
}

TEST_F(LifecycleTest, ResetShrinksAGrownReceiveBufferAndKeepsTheFrameBuffer) {
  capture_stdout([] { pyCommonlogInit(); });
  std::vector<uint8_t> chunk(100000, 0x55);
  // Appending more than the initial 65536 bytes grows the buffer to exactly what it must hold,
  // which gives the reset something to shrink.
  ASSERT_EQ(prvBufferAppend(&rxBuffer, chunk.data(), uint32_t(chunk.size())), 0);
  ASSERT_EQ(prvBufferAppend(&frameBuffer, chunk.data(), 3), 0);
  ASSERT_EQ(rxBuffer.size, 100000u);
  EXPECT_EQ(capture_stdout([] { pyResetBuffer(); }), "");
  EXPECT_EQ(rxBuffer.size, 65536u);
  EXPECT_EQ(rxBuffer.len, 0u);
  EXPECT_EQ(frameBuffer.len, 3u);
  EXPECT_EQ(frameBuffer.data[2], 0x55);
}

TEST_F(LifecycleTest, QuitTwicePrintsTwiceAndLeavesEverythingAbsent) {
  capture_stdout([] { pyCommonlogInit(); });
  // The second quit finds nothing to release, yet it still prints its line.
  EXPECT_EQ(capture_stdout([] {
              pQuit();
              pQuit();
            }),
            "quit\r\nquit\r\n");
  EXPECT_EQ(rxBuffer.data, nullptr);
  EXPECT_EQ(frameBuffer.data, nullptr);
  EXPECT_EQ(rxBuffer.size, 0u);
  EXPECT_EQ(frameBuffer.len, 0u);
  EXPECT_EQ(traceTable, nullptr);
}

TEST_F(LifecycleTest, QuitKeepsTheTraceCountForTheNextInit) {
  traceCount = 3;
  EXPECT_EQ(capture_stdout([] {
              pQuit();
              pyCommonlogInit();
            }),
            "quit\r\nuis trace id num 3\r\n");
  EXPECT_NE(rxBuffer.data, nullptr);
  EXPECT_EQ(traceTable, nullptr);
}

TEST_F(LifecycleTest, ResetCreatesAnAbsentReceiveBufferOnly) {
  // There was no init before this call, so both buffers are absent.
  pyResetBuffer();
  EXPECT_EQ(rxBuffer.size, 65536u);
  EXPECT_EQ(frameBuffer.data, nullptr);
}

}  // namespace
}  // namespace portlog

namespace portlog {
namespace {

TEST_F(LifecycleTest, FrameDecodersReplaceAFrameBufferTooSmallForAFrame) {
  // The host decoder creates the frame buffer just large enough for its bytes.
  const uint8_t three[3] = {1, 2, 3};
  ASSERT_EQ(prvBufferAppend(&frameBuffer, three, 3), 0);
  // The frame carries 2000 characters, far more than the three bytes the frame buffer has room for
  // at this point.
  const std::vector<uint8_t> frame = encode::common_frame(
      0, encode::source_word("ABCD"), "%s", encode::ArgBlock().counted(std::string(2000, 'q')));
  std::vector<char> text(PORTLOG_TEXT_CAPACITY);
  uint8_t lead[8], raw[PORTLOG_COMMON_RAW_CAPACITY];
  SourceTag tag;
  int32_t r = 0;
  test::capture(r, [&] {
    return pyCommonlogAnalyze(frame.data(), uint32_t(frame.size()), text.data(), lead, &tag, raw);
  });
  EXPECT_EQ(r, 2000);
  EXPECT_GE(frameBuffer.size, 65536u);
  // A call that waits for a frame's end has used the frame buffer too: the
  // host decoder's pending bytes are gone, not garbled.
  ASSERT_EQ(prvBufferAppend(&frameBuffer, three, 3), 0);
  // One byte is held back, so the decoder finds no complete frame and returns 0.
  test::capture(r, [&] {
    return pyCommonlogAnalyze(frame.data(), uint32_t(frame.size() - 1), text.data(), lead, &tag,
                              raw);
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(frameBuffer.len, 0u);
}

}  // namespace
}  // namespace portlog
