// Tests run against the library's one process-wide state: each test that
// decodes starts from freshly created buffers and an absent trace table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "portlog.h"

namespace portlog::test {

class LibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    capture_stdout([] {
      pyInitUISTraceDB(0);  // the entry count back to 0
      pQuit();
      pyCommonlogInit();
    });
  }
  void TearDown() override {
    capture_stdout([] { pQuit(); });
  }
};

inline std::vector<uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

inline std::string text_of(const char* p, int32_t n) {
  return n > 0 ? std::string(p, size_t(n)) : "";
}

}  // namespace portlog::test
