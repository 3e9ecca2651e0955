#pragma once
// Waveform values on the wire: each float in the shortest decimal form that
// reads back as the same single-precision value (0.1f is written 0.1, not
// 0.10000000149011612 as its double would be); non-finite values as null.
#include <span>

#include "core/json.hpp"

namespace glimmora::media {

OrderedJson sample_json(float value);
OrderedJson samples_json(std::span<const float> values);

}  // namespace glimmora::media
