#pragma once
// The JSON type's member functions are compiled once, in json_once.cpp, instead
// of again in every unit that calls them (a third of some units' compile time).
// The precompiled headers carry this declaration; nk_runtime carries the code.
#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
