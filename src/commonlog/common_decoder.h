// The common-log decoder.
#pragma once

#include "core/decoder.h"

namespace portlog {

extern const Decoder kCommonDecoder;

}  // namespace portlog
