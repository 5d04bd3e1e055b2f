// The settings record of the surnel_translation MEX file: the one struct
// that surnel_register (and surnel_align) hand it, read and checked here
// once. Its fields, their defaults and their messages are those of the
// options they come from, so that a caller sees the message of the option
// it gave. Adding an option means its name in translation_fields.h, its
// reader in the .cpp, the .m that fills it, its help and its test.
#pragma once

#include "host/host.h"
#include "registration/translation_search.h"
#include "translation_fields.h"

namespace reg {
namespace registration {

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
