/*
 * Rethrows the exception so that the catch clauses can sort it by type; a thrown null C string
 * also gives none.
 */
#include "runtime/exceptions.hpp"

namespace nk::rt {

std::optional<std::string> exception_text(std::exception_ptr e) {
  if (!e) return std::nullopt;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string(ex.what());
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    if (s) return std::string(s);
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace nk::rt
