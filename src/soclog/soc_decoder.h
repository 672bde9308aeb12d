// The SoC-log decoder.
#pragma once

#include "core/decoder.h"

namespace portlog {

extern const Decoder kSocDecoder;

}  // namespace portlog
