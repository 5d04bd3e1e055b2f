// A settings record: the one struct a caller hands a MEX gateway in place
// of a row of positional inputs. What the gateways share in reading one:
// its shape, the fields it may hold, a value's description for a message.
// Nothing here allocates; the record and its values stay the caller's.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "host/gateway.h"
#include "host/host.h"

namespace reg {

// A 1 x 1 struct.
inline bool is_record(const mxArray* array) {
  return mxIsStruct(array) && mxGetNumberOfDimensions(array) == 2 && mxGetM(array) == 1 &&
         mxGetN(array) == 1;
}

// The first field of record whose name is not among names (count of
// them), or null when it holds none but those.
inline const char* unknown_field(const mxArray* record, const char* const* names, int count) {
  const int fields = mxGetNumberOfFields(record);
  for (int f = 0; f < fields; ++f) {
    const char* field = mxGetFieldNameByNumber(record, f);
    bool known = false;
    for (int k = 0; k < count && !known; ++k) known = std::strcmp(field, names[k]) == 0;
    if (!known) return field;
  }
  return nullptr;
}

// "th, refine, hold": names (count of them) as a list for a message,
// into text. Returns text.
inline const char* field_list(const char* const* names, int count, char* text, std::size_t size) {
  std::size_t used = 0;
  text[0] = '\0';
  for (int k = 0; k < count && used < size; ++k) {
    used += static_cast<std::size_t>(
        std::snprintf(text + used, size - used, "%s%s", k == 0 ? "" : ", ", names[k]));
  }
  return text;
}

// Rows times columns.
inline std::size_t elements(const mxArray* array) { return mxGetM(array) * mxGetN(array); }

// "a 2 x 3 double array": every dimension and the class, as a message
// says what it was given. Returns text.
inline const char* describe(const mxArray* array, char* text, std::size_t size) {
  const std::size_t ndims = mxGetNumberOfDimensions(array);
  const auto* dims = mxGetDimensions(array);
  std::size_t used = static_cast<std::size_t>(std::snprintf(text, size, "a"));
  for (std::size_t k = 0; k < ndims && used < size; ++k) {
    used += static_cast<std::size_t>(std::snprintf(text + used, size - used,
                                                   k == 0 ? " %llu" : " x %llu",
                                                   static_cast<unsigned long long>(dims[k])));
  }
  if (used < size) std::snprintf(text + used, size - used, " %s array", mxGetClassName(array));
  return text;
}

// A real, full double holding one value.
inline bool is_double_scalar(const mxArray* array) {
  return is_full_real_double(array) && mxGetNumberOfDimensions(array) == 2 && mxGetM(array) == 1 &&
         mxGetN(array) == 1;
}

inline bool is_whole(double value, double low, double high) {
  return value >= low && value <= high && std::floor(value) == value;
}

}  // namespace reg
