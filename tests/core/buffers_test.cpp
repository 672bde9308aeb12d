/*
 * Checks the byte buffer that holds input between calls: one block in which `head` marks the first
 * byte in use, `len` counts the bytes in use and `size` is the block's length. Appends add behind
 * the bytes in use and drops consume from the front by moving `head`, so the tests watch both the
 * contents and whether the block stays, is compacted or grows.
 */
#include "core/buffers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace portlog {
namespace {

class BufferTest : public testing::Test {
 protected:
  void TearDown() override { buffer_release(&b); }
  ByteBuffer b = {nullptr, 0, 0, 0};
  const uint8_t bytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
};

// Null pointers matter only when there is a byte to store: a count of 0 succeeds without touching
// them and allocates nothing.
TEST_F(BufferTest, AppendOfZeroBytesSucceedsEvenWithoutARecord) {
  EXPECT_EQ(prvBufferAppend(nullptr, bytes, 0), 0);
  EXPECT_EQ(prvBufferAppend(&b, nullptr, 0), 0);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(prvBufferAppend(nullptr, bytes, 1), -1);
}

TEST_F(BufferTest, GrowthIsExact) {
  ASSERT_EQ(prvBufferAppend(&b, bytes, 10), 0);
  EXPECT_EQ(b.size, 10u);
  EXPECT_EQ(b.len, 10u);
  ASSERT_EQ(prvBufferAppend(&b, bytes + 10, 1), 0);
  EXPECT_EQ(b.size, 11u);
  EXPECT_EQ(b.len, 11u);
  for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(b.data[i], i);
}

TEST_F(BufferTest, AppendThatFillsTheBlockExactlyKeepsIt) {
  buffer_recreate(&b, 8);
  uint8_t* block = b.data;
  ASSERT_EQ(prvBufferAppend(&b, bytes, 5), 0);
  ASSERT_EQ(prvBufferAppend(&b, bytes, 3), 0);
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(b.size, 8u);
  EXPECT_EQ(b.len, 8u);
}

TEST_F(BufferTest, AppendBeyondThirtyTwoBitsIsRefusedAndChangesNothing) {
  ASSERT_EQ(prvBufferAppend(&b, bytes, 4), 0);
  b.len = UINT32_MAX - 2;  // pretend: only the length is looked at before refusing
  const uint32_t size = b.size;
  // UINT32_MAX - 2 plus 3 is one more than 32 bits hold and would wrap to 0. The true length, 4,
  // has to be put back before the buffer is used again.
  EXPECT_EQ(prvBufferAppend(&b, bytes, 3), -1);
  EXPECT_EQ(b.len, UINT32_MAX - 2);
  EXPECT_EQ(b.size, size);
  b.len = 4;
  EXPECT_EQ(prvBufferAppend(&b, bytes, 1), 0);
  EXPECT_EQ(b.len, 5u);
}

TEST_F(BufferTest, DropFrontConsumesFromTheFront) {
  ASSERT_EQ(prvBufferAppend(&b, bytes, 6), 0);
  prvBufferDropFront(&b, 2);
  ASSERT_EQ(b.len, 4u);
  EXPECT_EQ(buffer_bytes(b)[0], 2);
  EXPECT_EQ(buffer_bytes(b)[3], 5);
  EXPECT_EQ(b.size, 6u);
}

TEST_F(BufferTest, AnAppendMovesTheBytesInUseDownOnlyWhenItNeedsTheRoom) {
  buffer_recreate(&b, 8);
  uint8_t* block = b.data;
  ASSERT_EQ(prvBufferAppend(&b, bytes, 6), 0);
  prvBufferDropFront(&b, 4);
  // The 2 bytes in use start at 4, so these 2 end exactly at 8. The next 3 would end at 11, but 4
  // + 3 bytes fit once moved down to 0; 5 more make 12, which only growth can hold.
  ASSERT_EQ(prvBufferAppend(&b, bytes + 6, 2), 0);  // fits after the bytes in use
  EXPECT_EQ(b.head, 4u);
  ASSERT_EQ(prvBufferAppend(&b, bytes + 8, 3), 0);  // needs the consumed room: no growth
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(b.head, 0u);
  EXPECT_EQ(b.size, 8u);
  EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + b.len),
            std::vector<uint8_t>(bytes + 4, bytes + 11));
  ASSERT_EQ(prvBufferAppend(&b, bytes + 11, 5), 0);  // grows to exactly what is needed
  EXPECT_EQ(b.size, 12u);
  EXPECT_EQ(std::vector<uint8_t>(buffer_bytes(b), buffer_bytes(b) + b.len),
            std::vector<uint8_t>(bytes + 4, bytes + 16));
}

TEST_F(BufferTest, DroppingAllOrMoreEmptiesAndKeepsTheBlock) {
  // The three counts are exactly the 6 bytes held, one more, and far more. Releasing first gives
  // each round a fresh block of 6.
  for (uint32_t n : {6u, 7u, 1000u}) {
    buffer_release(&b);
    ASSERT_EQ(prvBufferAppend(&b, bytes, 6), 0);
    prvBufferDropFront(&b, n);
    EXPECT_EQ(b.len, 0u);
    EXPECT_EQ(b.size, 6u);
    EXPECT_NE(b.data, nullptr);
  }
}

TEST_F(BufferTest, DroppingFromAnAbsentBufferDoesNothing) {
  prvBufferDropFront(&b, 3);
  prvBufferDropFront(nullptr, 3);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.len, 0u);
  EXPECT_EQ(b.size, 0u);
}

}  // namespace
}  // namespace portlog
