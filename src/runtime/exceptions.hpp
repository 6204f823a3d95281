#pragma once
// What a caught exception says, for the texts of failed calls, tasks and panics.
#include <exception>
#include <optional>
#include <string>

namespace nk::rt {

// what() of a std::exception, or a thrown std::string or C string as it
// stands; none for anything else (the caller names it in its own words).
std::optional<std::string> exception_text(std::exception_ptr e);

}  // namespace nk::rt
