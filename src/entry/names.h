// The one spelling of every code, for the renderers.
#pragma once

#include <cstdint>
#include <string_view>

#include "portlog.h"

namespace portlog::entry {

// The name portlog_name gives; empty for a code without one.
std::string_view name_of(uint32_t what, int32_t code) noexcept;

}  // namespace portlog::entry
