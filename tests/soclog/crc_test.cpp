#include <gtest/gtest.h>

#include <cstring>

#include "soclog/soc_frame.h"

namespace portlog {
namespace {

TEST(Crc16, CheckValues) {
  const auto crc = [](const char* s) {
    return prvCrc16(reinterpret_cast<const uint8_t*>(s), uint16_t(std::strlen(s)));
  };
  EXPECT_EQ(crc("123456789"), 0xBB3D);
  EXPECT_EQ(crc("abc"), 0x9738);
  EXPECT_EQ(crc(""), 0);
}

}  // namespace
}  // namespace portlog
