#pragma once
#include <nlohmann/json.hpp>

namespace glimmora {
// Arguments from pages: member order does not matter.
using Json = nlohmann::json;
// Replies whose member order is part of the contract (records, results).
using OrderedJson = nlohmann::ordered_json;
}  // namespace glimmora
