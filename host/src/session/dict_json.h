// Atoms and dictionaries as JSON, and dictionaries from JSON.
#pragma once

#include <cstdint>
#include <cstddef>

#include "zavo_api.h"

#include <nlohmann/json.hpp>

namespace zvsession {

using json = nlohmann::ordered_json;

// An atom of an output line: numbers, symbols as strings, dictionaries as
// JSON objects (32 levels at most), other objects by their class.
json atom_json(const atom& a, int depth = 0);
json dict_json(dictionary* d, int depth);

// Fills a dictionary from JSON (objects become dictionaries, arrays atom
// arrays, strings strings, numbers longs or floats, booleans longs).
void fill_dict(dictionary* d, const nlohmann::json& j);

}  // namespace zvsession
