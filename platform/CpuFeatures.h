#pragma once

// The vector extensions beyond the architecture's base that the code may
// choose at run time (AVX2 and BMI2 on x86-64). VARNEL_PORTABLE=1 in the
// environment forbids them all, so that the paths for CPUs without them run,
// and are tested, on any machine. Header only: the decoder's shared library
// uses it without linking the platform library; each loaded copy of the code
// reads the variable once.

#include <cstdlib>
#include <string_view>

namespace varnel::platform {

// False when the environment has VARNEL_PORTABLE=1.
inline bool extensionsAllowed() {
  static const bool allowed = [] {
    const char* portable = std::getenv("VARNEL_PORTABLE");
    return portable == nullptr || std::string_view(portable) != "1";
  }();
  return allowed;
}

// What the CPU has, whatever the environment says.
inline bool cpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

inline bool cpuHasAvx2AndBmi2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("bmi2") != 0;
#else
  return false;
#endif
}

// What the code may use: the CPU has it and the environment allows it.
inline bool useAvx2() { return extensionsAllowed() && cpuHasAvx2(); }
inline bool useAvx2AndBmi2() { return extensionsAllowed() && cpuHasAvx2AndBmi2(); }

}  // namespace varnel::platform
