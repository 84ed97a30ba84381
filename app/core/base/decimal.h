#pragma once

// Decimal forms of floating-point numbers for texts that are compared byte for byte.

#include <string>

namespace clipwise::decimal {

// `value` rounded to `places` decimals: correct decimal rounding of the exact stored binary
// value, ties to even (61.2375 is stored just below .2375 and gives 61.237). Non-finite values
// come back unchanged.
double round_places(double value, int places);

// The shortest positional decimal that reads back to the same value, always with a digit after
// the point and never in exponent form: 0.0, 12.5, 61.237, 3600.0.
std::string plain(double value);

}  // namespace clipwise::decimal
