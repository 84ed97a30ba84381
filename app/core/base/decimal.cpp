#include "core/base/decimal.h"

#include <charconv>
#include <cmath>

namespace clipwise::decimal {

// std::to_chars and std::from_chars are used throughout because they ignore the C locale,
// which Qt sets from the environment (a German locale would write "61,237" with printf).

double round_places(double value, int places) {
    if (!std::isfinite(value)) {
        return value;
    }
    // With a precision, to_chars rounds the exact binary value as printf("%.*f") does in the
    // "C" locale; reading the digits back gives the double nearest to the rounded decimal.
    char buffer[400];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, places);
    if (written.ec != std::errc()) {
        return value;
    }
    double rounded = value;
    std::from_chars(buffer, written.ptr, rounded);
    return rounded;
}

std::string plain(double value) {
    char buffer[400];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, written.ec == std::errc() ? written.ptr : buffer);
    if (std::isfinite(value) && text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace clipwise::decimal
