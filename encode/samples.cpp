#include "samples.h"

#include <random>
#include <string>

namespace portlog::encode {
namespace {

const char* const kWords[] = {"boot", "radio", "sim", "gps", "uart", "ready", "attach", "idle"};
const char* const kSources[] = {"MAIN", "RRC ", "NAS ", "PHY ", "APP ", "DRV "};

class Mix {
 public:
  explicit Mix(uint64_t seed) : rng_(seed) {}
  uint32_t below(uint32_t n) { return uint32_t(rng_() % n); }
  const char* word() { return kWords[below(8)]; }
  const char* source() { return kSources[below(6)]; }

 private:
  std::mt19937_64 rng_;
};

}  // namespace

ByteVec common_sample(uint64_t seed, uint32_t entries) {
  Mix mix(seed);
  ByteVec out;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t source = source_word(mix.source());
    const uint64_t lead = uint64_t(i) * 1000 + mix.below(1000);
    ByteVec frame;
    switch (mix.below(6)) {
      case 0:
        frame = common_frame(lead, source, "state %s -> %s",
                             ArgBlock().counted(mix.word()).counted(mix.word()));
        break;
      case 1:
        frame = common_frame(
            lead, source, "rssi %d dBm, snr %.1f",
            ArgBlock().u32(uint32_t(-int32_t(mix.below(120)))).f64(mix.below(300) / 10.0));
        break;
      case 2:
        frame = common_frame(lead, source, "reg 0x%08X = %u (%c)",
                             ArgBlock()
                                 .u32(0x40000000u + mix.below(4096) * 4)
                                 .u32(mix.below(70000))
                                 .u32('A' + mix.below(26)));
        break;
      case 3:
        frame = common_frame(lead, source, "tick %llu\r\n", ArgBlock().u64(uint64_t(i) << 20));
        break;
      case 4:
        frame = common_frame(lead, source, "%s ready", ArgBlock().counted(mix.word()));
        break;
      default:
        frame = common_frame(lead, source, "heap %5u/%-5u free",
                             ArgBlock().u32(mix.below(65536)).u32(65536));
        break;
    }
    // Now and then the port loses bytes: a frame without its end flag, or junk.
    if (mix.below(25) == 0) frame.resize(frame.size() / 2);
    if (mix.below(40) == 0) frame.insert(frame.begin(), {0x11, 0x22, 0x33});
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

}  // namespace portlog::encode
