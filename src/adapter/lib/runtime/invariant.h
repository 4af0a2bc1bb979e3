// Invariants whose breach would corrupt state silently (two waiters on one
// wake-up, a request index freed twice): the process ends at once with a
// fatal line naming the place, rather than going on with a corrupt gateway.
// The service manager starts it again, and the adapter keeps no state.
// Always checked: the conditions are a comparison or two.
#pragma once

namespace adapter::runtime {

[[noreturn]] void InvariantBroken(const char* what, const char* file, int line) noexcept;

}  // namespace adapter::runtime

// Ends the process with a fatal line when `holds` is false. A macro for the
// place: clang 14 with libstdc++ 12 has no std::source_location.
#define ADAPTER_INVARIANT(holds, what)                                 \
  do {                                                                 \
    if (!(holds)) [[unlikely]]                                         \
      ::adapter::runtime::InvariantBroken((what), __FILE__, __LINE__); \
  } while (false)
