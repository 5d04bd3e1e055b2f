// The fields of the settings record of surnel_refine, in the order they
// are checked (surnel_refine.cpp reads them; the fuzzer, its corpus script
// and the Windows table build their records from this list):
//   th      the distance threshold (required)
//   refine  0 (none), 1 (the yaw and t) or 2 (the whole rotation and t)
//           (default 1)
//   hold    1 or 3 flags: the axes of t kept as given (default 0)
//   threads the threads of the nearest-point queries, a whole number from
//           1 (default: up to 8, at most the cores)
// Nothing else here, so that a program that only builds records needs no
// host header.
#pragma once

namespace reg {
namespace refine {

inline constexpr const char* kSettingFields[] = {"th", "refine", "hold", "threads"};
inline constexpr int kSettingFieldCount = sizeof kSettingFields / sizeof kSettingFields[0];

}  // namespace refine
}  // namespace reg
