// Reads arbitrary text with the program's JSON layer and with nlohmann's own parser, which
// defines what the layer must read: the same documents accepted, the same values built (the
// bytes written show key order, repeated keys, every number and string; the kinds show integers
// and floats apart), except that the layer refuses anything nested deeper than MAX_DEPTH, and
// says so. An input that starts with byte 0x01 and two more bytes is wrapped in that many (low
// byte first) array brackets, so that nesting far beyond the input size limit is tried too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json_io.h"
#include "test_support/json_kinds.h"

namespace {

using clipwise::json::Json;
namespace json = clipwise::json;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "json_reader_fuzzer: %s\n", what);
    std::abort();
}

// The deepest nesting of a value, walked without recursion (a reference value may be nested
// far deeper than any recursive walk could follow).
std::size_t depth_of(const Json& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (value->is_structured()) {
            deepest = std::max(deepest, depth + 1);
            for (const auto& member : *value) {
                pending.emplace_back(&member, depth + 1);
            }
        }
    }
    return deepest;
}

std::string document_of(std::string_view raw) {
    if (raw.size() >= 3 && raw[0] == '\x01') {
        const std::size_t depth =
            static_cast<unsigned char>(raw[1]) |
            (static_cast<std::size_t>(static_cast<unsigned char>(raw[2])) << 8);
        return std::string(depth, '[') + std::string(raw.substr(3)) + std::string(depth, ']');
    }
    return std::string(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string document =
        document_of(std::string_view(reinterpret_cast<const char*>(bytes), size));
    const std::string_view text = json::strip_bom(document);

    json::ParseFailure failure = json::ParseFailure::NotJson;
    const auto ours = json::parse(document, &failure);
    const Json reference = Json::parse(text.begin(), text.end(), nullptr, false);
    const bool reference_reads = !reference.is_discarded();

    if (reference_reads && depth_of(reference) > json::MAX_DEPTH) {
        if (ours || failure != json::ParseFailure::TooDeep) {
            fail("a document nested deeper than MAX_DEPTH was not refused as too deep");
        }
        if (json::parse_for_lookup(document) || json::parse_object_members(document, {"a"})) {
            fail("a document nested deeper than MAX_DEPTH was read by another reader");
        }
        return 0;
    }
    if (ours.has_value() != reference_reads) {
        fail("the layer and nlohmann disagree on whether the document reads");
    }
    if (!ours) {
        return 0;  // invalid either way; refused as too deep when it opens too many levels
    }
    if (json::dump(*ours, -1) != json::dump(reference, -1) ||
        clipwise::test_support::json_kinds(*ours) !=
            clipwise::test_support::json_kinds(reference) ||
        json::dump(*ours) != json::dump(reference)) {
        fail("the layer built another value than nlohmann");
    }
    const auto lookup = json::parse_for_lookup(document);
    if (!lookup) {
        fail("the lookup reader refused a document the layer reads");
    }
    const auto lookup_reference = json::LookupJson::parse(text.begin(), text.end(), nullptr, false);
    if (lookup->dump() != lookup_reference.dump()) {
        fail("the lookup reader built another value than nlohmann");
    }
    // The members a summary reads, and the sorted form digests are taken over.
    const auto members = json::parse_object_members(document, {"id", "name", "a"});
    if (members.has_value() != ours->is_object()) {
        fail("the member reader disagrees with the layer on whether an object was read");
    }
    (void)json::dump_sorted_compact(*ours);
    // What the layer writes, it reads back as the same value.
    const auto again = json::parse(json::dump(*ours));
    if (!again || json::dump(*again, -1) != json::dump(*ours, -1)) {
        fail("a written document does not read back as itself");
    }
    return 0;
}
