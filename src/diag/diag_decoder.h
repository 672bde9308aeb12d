// The diag decoder.
#pragma once

#include "core/decoder.h"

namespace portlog {

extern const Decoder kDiagDecoder;

}  // namespace portlog
