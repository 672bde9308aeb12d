// Capturing what the library prints on standard output, byte for byte.
#pragma once

#include <functional>
#include <string>

namespace portlog::test {

// Runs `fn` with the process's standard output redirected to a file, and
// returns exactly the bytes written.
std::string capture_stdout(const std::function<void()>& fn);

// Runs `fn`, stores its result in `result`, returns what it printed.
template <typename R, typename F>
std::string capture(R& result, F&& fn) {
  return capture_stdout([&] { result = fn(); });
}

}  // namespace portlog::test
