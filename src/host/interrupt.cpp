#include "host/interrupt.h"

#include <csignal>

// Octave's mex.h defines HAVE_OCTAVE; included for it alone.
#include "host/host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if defined(_WIN32) && defined(HAVE_OCTAVE)
// A Windows DLL cannot look a data symbol up in its host process without
// knowing the library's file name, which changes with each Octave version;
// a file built by mkoctfile links against Octave's libraries anyway.
extern "C" __declspec(dllimport) std::sig_atomic_t octave_interrupt_state;
#endif

namespace reg {
namespace {

// How the host reports a pending Ctrl-C. Both are looked up at run time:
// a host that offers neither still loads the file, and is then never
// interrupted.
struct HostInterruptCheck {
  // MATLAB's utIsInterruptPending (libut): true while a Ctrl-C waits.
  bool (*is_pending)() = nullptr;
  // Octave's octave_interrupt_state: > 0 while a Ctrl-C waits, < 0 while
  // Octave handles one. Written by its signal handler, hence volatile.
  const volatile std::sig_atomic_t* octave_state = nullptr;
};

#if defined(_WIN32)

HostInterruptCheck find_host_check() {
  HostInterruptCheck check;
  if (HMODULE ut = GetModuleHandleA("libut.dll")) {
    // Through void (*)(), the one function type any other converts to
    // without a warning.
    check.is_pending = reinterpret_cast<bool (*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(ut, "utIsInterruptPending")));
  }
#if defined(HAVE_OCTAVE)
  check.octave_state = &octave_interrupt_state;
#endif
  return check;
}

#else

// Looks name up in the process's global scope or, should the host have
// loaded library privately (RTLD_LOCAL), in that library if it is loaded;
// never loads it.
void* find_symbol(const char* name, const char* library) {
  if (void* found = dlsym(RTLD_DEFAULT, name)) return found;
  if (library == nullptr) return nullptr;
  void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void* found = dlsym(handle, name);
  // Drops the reference RTLD_NOLOAD took; the host keeps the library.
  dlclose(handle);
  return found;
}

HostInterruptCheck find_host_check() {
#if defined(__APPLE__)
  const char* libut = "libut.dylib";
#else
  const char* libut = "libut.so";
#endif
  HostInterruptCheck check;
  check.is_pending = reinterpret_cast<bool (*)()>(find_symbol("utIsInterruptPending", libut));
  check.octave_state = static_cast<const volatile std::sig_atomic_t*>(
      find_symbol("octave_interrupt_state", nullptr));
  return check;
}

#endif

}  // namespace

void poll_host_interrupt() {
  // The host's symbols stay where they are while the file is loaded.
  static const HostInterruptCheck check = find_host_check();
  // Octave's pending state is left for Octave: its error handling clears
  // it once the gateway has raised the call's error.
  if ((check.is_pending != nullptr && check.is_pending()) ||
      (check.octave_state != nullptr && *check.octave_state > 0)) {
    throw Interrupted();
  }
}

}  // namespace reg
