// The host decoder.
#pragma once

#include "core/decoder.h"

namespace portlog {

extern const Decoder kHostDecoder;

}  // namespace portlog
