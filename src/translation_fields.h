// The fields of the settings record of surnel_translation, in the order
// they are checked (translation_settings.cpp reads them, one reader each;
// the fuzzer, its corpus script and the Windows table build their records
// from this list):
//   th                 the distance threshold (required)
//   TranslationBounds  3 x 2 [min max] per axis x, y, z (required)
//   Resolution         the finest cells' size (default th)
//   Gap                a whole number of points >= 0 (default 0)
//   Threads            worker threads, 1 to 1024 (default 1)
//   TimeLimit          seconds >= 0 (default Inf: none)
//   Verbose            0 or 1: progress lines; 2 or 3 the same, the lines
//                      named surnel_align (default 0)
//   RunnerUp           [distance degrees] the runner-up keeps from the
//                      answer; without it no runner-up is sought
// Nothing else here, so that a program that only builds records needs no
// host header.
#pragma once

namespace reg {
namespace registration {

inline constexpr const char* kSettingFields[] = {
    "th", "TranslationBounds", "Resolution", "Gap", "Threads", "TimeLimit", "Verbose", "RunnerUp"};
inline constexpr int kSettingFieldCount = sizeof kSettingFields / sizeof kSettingFields[0];

}  // namespace registration
}  // namespace reg
