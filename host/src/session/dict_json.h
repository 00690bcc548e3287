// Atoms and dictionaries as JSON, and dictionaries from JSON.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>

#include "zavo_api.h"

#include <nlohmann/json.hpp>

namespace zvsession {

using json = nlohmann::ordered_json;

// An atom of an output line: numbers, symbols as strings, dictionaries as
// JSON objects (32 levels at most), other objects by their class.
json atom_json(const atom& a, int depth = 0);
json dict_json(dictionary* d, int depth);

// JSON for a dictionary nested deeper than this is refused: filling and
// freeing dictionaries recurses once per level.
constexpr int kMaxDictDepth = 512;

// The JSON text of a dictionary: an object at most kMaxDictDepth levels deep,
// where every object and every array counts one level, empty or not. On
// failure the result is discarded and `why` says why ("not a JSON object",
// "nested deeper than 512 levels"); nothing deeper than the bound is kept
// while the text is read.
nlohmann::json parse_dict_json(const std::string& text, std::string& why);

// Fills a dictionary from JSON (objects become dictionaries, arrays atom
// arrays, strings strings, numbers longs or floats, booleans longs).
void fill_dict(dictionary* d, const nlohmann::json& j);

}  // namespace zvsession
