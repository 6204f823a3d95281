/*
 * Holds the JSON template's explicit instantiation.
 */
#include "runtime/json_once.hpp"

// Without this, units seeing the extern declaration could fail to link.
template class nlohmann::basic_json<>;
