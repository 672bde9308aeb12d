// Live files: blocks kept and written whole, at the delay, at a MiB and at
// close; a failed write leaves the file cut back to its last whole block.
#include "files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace portlog::cli {
namespace {

std::string contents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct LiveFileTest : ::testing::Test {
  // In the test's own directory: builds tested at once (the sanitizers', the
  // Windows one) must not share it.
  std::string path = "portlog_live_file_test";
  std::vector<std::string> warnings;
  LiveFile file;
  void SetUp() override {
    std::remove(path.c_str());
    std::string error;
    ASSERT_TRUE(file.open(
        path, [this](const std::string& w) { warnings.push_back(w); }, error))
        << error;
  }
  void TearDown() override { std::remove(path.c_str()); }
};

TEST_F(LiveFileTest, KeepsBlocksUntilTheDelayAMiBOrClose) {
  file.write("one,", 4);
  file.write("", 0);
  file.write("two,", 4);
  std::this_thread::sleep_for(LiveFile::kLiveDelay);
  file.flush_if_due();
  EXPECT_EQ(contents(path), "one,two,");
  const std::string big(LiveFile::kKeep, 'b');
  file.write(big.data(), big.size());  // a MiB goes out at once
  EXPECT_EQ(contents(path), "one,two," + big);
  const std::string half(LiveFile::kKeep / 2, 'h');
  file.write(half.data(), half.size());
  file.write(half.data(), half.size());  // together a MiB
  EXPECT_EQ(contents(path).size(), 8 + 2 * LiveFile::kKeep);
  file.write("last", 4);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(contents(path), "one,two," + big + half + half + "last");
  EXPECT_FALSE(file.failed());
  EXPECT_TRUE(warnings.empty());
}

TEST_F(LiveFileTest, OpeningTruncatesAnEarlierFile) {
  file.write("earlier", 7);
  ASSERT_TRUE(file.close());
  std::string error;
  ASSERT_TRUE(file.open(path, nullptr, error));
  file.write("now", 3);
  ASSERT_TRUE(file.close());
  EXPECT_EQ(contents(path), "now");
}

#ifndef _WIN32
// A file size limit stands in for a full disk: writes beyond it fail.
struct SizeLimit {
  rlimit old{};
  explicit SizeLimit(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit now = old;
    now.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &now);
  }
  ~SizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
  }
};

TEST_F(LiveFileTest, AFailedWriteKeepsTheWholeBlocksAndWarnsOnce) {
  const std::string block(3000, 'x');
  {
    SizeLimit limit(10000);
    for (int i = 0; i < 4; ++i) file.write(block.data(), block.size());
    EXPECT_FALSE(file.close());  // 10000 bytes went out before the limit
    file.write(block.data(), block.size());
    EXPECT_FALSE(file.close());
  }
  EXPECT_EQ(contents(path), std::string(9000, 'x'));
  EXPECT_EQ(file.error(), "cannot write " + path + ": File too large");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "cannot write " + path +
                             ": File too large; it keeps its first 9000 bytes, whole blocks "
                             "only, and is written no more");
}

TEST_F(LiveFileTest, ALargeBlockThatFailsLeavesTheBlocksBefore) {
  file.write("before", 6);
  const std::string big(LiveFile::kKeep, 'b');
  {
    SizeLimit limit(4096);
    file.write(big.data(), big.size());
  }
  EXPECT_TRUE(file.failed());
  EXPECT_EQ(contents(path), "before");
  ASSERT_EQ(warnings.size(), 1u);
}

TEST(LiveFile, ADeviceThatFailsIsWrittenNoMore) {
  LiveFile file;
  std::vector<std::string> warnings;
  std::string error;
  ASSERT_TRUE(file.open(
      "/dev/full", [&](const std::string& w) { warnings.push_back(w); }, error));
  file.write("x", 1);
  EXPECT_FALSE(file.close());
  EXPECT_EQ(warnings, std::vector<std::string>{"cannot write /dev/full: No space left on "
                                               "device; it is written no more"});
}
#endif

}  // namespace
}  // namespace portlog::cli
