// Feeds arbitrary text to the readers of stored work: a transcript file, a project file (as
// loading one reads it: the JSON layer, then the project record), the project list's summary
// fields. A value of any shape reads as a record, and what the record writes reads back as the
// same record: a project or transcript opened and saved twice is written the same both times.
// Any crash, sanitizer report or drift is a defect; a TranscriptFormatError is the expected
// answer to text that is no transcript.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/json_io.h"
#include "core/base/transcript.h"
#include "core/content/projects.h"

namespace {

namespace json = clipwise::json;
using clipwise::Transcript;
using clipwise::content::Project;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "project_reader_fuzzer: %s\n", what);
    std::abort();
}

void read_transcript(std::string_view text) {
    Transcript transcript;
    try {
        transcript = Transcript::from_json(text);
    } catch (const clipwise::TranscriptFormatError&) {
        return;
    }
    const std::string written = transcript.to_json();
    const std::string again = Transcript::from_json(written).to_json();
    if (again != written) {
        std::fprintf(stderr, "first:\n%s\nsecond:\n%s\n", written.c_str(), again.c_str());
        fail("a transcript written and read back writes other bytes");
    }
    (void)transcript.timestamped_text();
    (void)transcript.full_text();
    (void)transcript.word_count();
    (void)transcript.duration();
}

void read_project(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) {
        return;
    }
    const Project project = Project::from_dict(std::move(*parsed));
    const std::string written = project.to_text(1.5);
    const auto reread = json::parse(written);
    if (!reread || !reread->is_object()) {
        fail("a project writes text that does not read as an object");
    }
    if (Project::from_dict(*reread).to_text(1.5) != written) {
        fail("a project written and read back writes other bytes");
    }
    (void)project.get_transcript();
    (void)project.latest_generation();
    (void)project.has_transcript();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    read_transcript(text);
    read_project(text);
    (void)json::parse_object_members(text, {"id", "name", "updated", "source"});
    return 0;
}
