#pragma once

// A broken invariant is a finding: say which, then abort so that libFuzzer
// keeps the input that caused it.

#include <cstdio>
#include <cstdlib>

namespace veltrin::fuzz {

[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "FINDING: %s\n", what);
  std::abort();
}

inline void require(bool holds, const char* what) {
  if (!holds) finding(what);
}

}  // namespace veltrin::fuzz
