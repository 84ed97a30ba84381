#pragma once

// The kinds of every value in a JSON value, in order, for comparing two readings of one
// document: integers and floats apart (written bytes alone do not tell -0 from -0.0), and the
// keys in their order. Header only, so that the fuzz targets, which are built apart, use it too.

#include <string>

#include "core/base/json_io.h"

namespace clipwise::test_support {

template <class J>
std::string json_kinds(const J& value) {
    if (value.is_object()) {
        std::string out = "{";
        for (const auto& [key, member] : value.items()) {
            out += key + ":" + json_kinds(member) + ",";
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        for (const auto& item : value) {
            out += json_kinds(item) + ",";
        }
        return out + "]";
    }
    if (value.is_number_integer()) {
        return "int";
    }
    if (value.is_number_float()) {
        return "float";
    }
    return value.type_name();
}

}  // namespace clipwise::test_support
