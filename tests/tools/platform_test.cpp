// What the platform layer gives the tool: the system's SHA-256 against
// known digests.
#include "platform.h"

#include <gtest/gtest.h>

#include <string>

namespace portlog::cli {
namespace {

std::string hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) out += std::string{d[p[i] >> 4], d[p[i] & 15]};
  return out;
}

TEST(Platform, Sha256GivesTheKnownDigests) {
  struct Case {
    std::string in;
    const char* digest;
  };
  // The 56-byte input leaves no room in its 64-byte block for the padding bit and the 8-byte
  // length, so it takes a second block; the million bytes fill 15625 blocks before the padding.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    uint8_t d[32];
    // A failed call must stop the test here, since d is not initialised and comparing it would
    // read arbitrary bytes.
    ASSERT_TRUE(sha256(c.in.data(), c.in.size(), d));
    EXPECT_EQ(hex(d, sizeof d), c.digest) << c.in.size() << " bytes";
  }
}

}  // namespace
}  // namespace portlog::cli
