#pragma once
// JSON text for replies to pages. Numbers with a fraction are written in the
// shortest form that reads back as the same double (std::to_chars), which
// nlohmann's own writer does not promise for every value; everything else is
// written as nlohmann writes it, with invalid UTF-8 replaced.
#include <string>

#include "core/json.hpp"

namespace glimmora {

std::string to_json_text(const OrderedJson& value);

}  // namespace glimmora
