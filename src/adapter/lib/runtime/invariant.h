// Invariants whose breach would corrupt state silently (two waiters on one
// wake-up, a request index freed twice): the process ends at once with a
// fatal line naming the place, rather than going on with a corrupt gateway.
// The service manager starts it again, and the adapter keeps no state.
// Always checked: the conditions are a comparison or two.
#pragma once

#include <source_location>

namespace adapter::runtime {

// Ends the process with a fatal line when `holds` is false.
inline void Invariant(bool holds, const char* what, std::source_location where = std::source_location::current());

[[noreturn]] void InvariantBroken(const char* what, const std::source_location& where) noexcept;

inline void Invariant(bool holds, const char* what, std::source_location where) {
  if (!holds) [[unlikely]] InvariantBroken(what, where);
}

}  // namespace adapter::runtime
