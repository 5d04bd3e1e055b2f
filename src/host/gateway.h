// What the extension's MEX gateways share: the mark on their one exported
// symbol, the messages of the failures that are not the caller's, the
// checks of a host array's element type, and a caught exception's message
// kept where it outlives the catch (the host's error call is made outside
// it, since that call may itself unwind).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "host/host.h"

// The one symbol a MEX file exports, whatever the default visibility.
#if defined(_WIN32)
#define SURNEL_EXPORT __declspec(dllexport)
#else
#define SURNEL_EXPORT __attribute__((visibility("default")))
#endif

namespace reg {

inline constexpr char kOutOfMemoryMessage[] =
    "Out of memory. The point sets are too large for the memory available.";
inline constexpr char kInterruptedMessage[] = "Interrupted by Ctrl-C.";

// A copy of text in a buffer of the gateway's own, without a leading
// own_name ("surnel: "): Octave's own errors already name the function,
// and its error call names it again. Returns the buffer.
inline const char* kept_failure_message(const char* text, const char* own_name) {
  static char message[512];
  const std::size_t prefix = std::strlen(own_name);
  if (std::strncmp(text, own_name, prefix) == 0) text += prefix;
  std::snprintf(message, sizeof message, "%s", text);
  return message;
}

inline bool is_full_real_double(const mxArray* array) {
  return mxIsDouble(array) && !mxIsSparse(array) && !mxIsComplex(array);
}

inline bool all_finite(const double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

}  // namespace reg
