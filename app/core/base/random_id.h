#pragma once

#include <string>

namespace clipwise::random_id {

// 32 lowercase hexadecimal digits of a random (version 4) UUID, without hyphens.
std::string uuid4_hex();

// `digits` lowercase hexadecimal digits from a secure random source (staging-folder suffixes).
std::string hex_digits(int digits);

}  // namespace clipwise::random_id
