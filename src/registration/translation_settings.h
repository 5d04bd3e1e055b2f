// The settings record of the surnel_translation MEX file: the one struct
// that surnel_register (and surnel_align) hand it, read and checked here
// once. Its fields, their defaults and their messages are those of the
// options they come from, so that a caller sees the message of the option
// it gave. Adding an option means a name below, its reader in the .cpp,
// the .m that fills it, its help and its test; the fuzzer and the Windows
// table build their records from kSettingFields.
#pragma once

#include "host/host.h"
#include "registration/translation_search.h"

namespace reg {
namespace registration {

// The fields a record may hold, in the order they are checked:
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
inline constexpr const char* kSettingFields[] = {
    "th", "TranslationBounds", "Resolution", "Gap", "Threads", "TimeLimit", "Verbose", "RunnerUp"};
inline constexpr int kSettingFieldCount = sizeof kSettingFields / sizeof kSettingFields[0];

// A record as read: what the search runs with, and the name its lines
// carry.
struct TranslationSettings {
  Settings search;
  const char* caller = "surnel_register";
};

// Reads and checks record (any array a caller passed); on the first
// fault ends the call through the host with that option's identifier and
// message. Allocates nothing.
TranslationSettings read_settings(const mxArray* record);

}  // namespace registration
}  // namespace reg
