// Reads arbitrary text as the transcript editor does and writes the segments back as editor
// text. Whatever the user typed, reading and writing settles the text: the segments keep their
// number in every round, and from the second round on the text and the segments no longer
// change, so a transcript saved from the editor and opened again never drifts. (The first round
// may still change one thing: a segment without a speaker whose text begins with a speaker's
// label, as "Speaker 1: ..." typed on a continuation line, takes that speaker once the label
// stands on the segment's first line, since the editor's text cannot tell the two apart.) Any
// crash, sanitizer report or drift is a defect.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/content/transcript_editing.h"

namespace {

using clipwise::Segment;
using clipwise::Transcript;
namespace content = clipwise::content;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "editor_text_fuzzer: %s\n", what);
    std::abort();
}

// Names as the user gives them: one a prefix of another, one with letters beyond ASCII.
const content::SpeakerNames& names() {
    static const content::SpeakerNames map = {
        {"Speaker 1", "Dana"}, {"Speaker 2", "Dana Lee"}, {"Speaker 7", "Zoë Ørsted"}};
    return map;
}

bool same_segments(const std::vector<Segment>& a, const std::vector<Segment>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].text != b[i].text ||
            a[i].speaker != b[i].speaker) {
            return false;
        }
    }
    return true;
}

std::string written(const std::vector<Segment>& segments) {
    Transcript transcript;
    transcript.segments = segments;
    return content::editor_text(transcript, names());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view typed(reinterpret_cast<const char*>(bytes), size);
    std::vector<std::size_t> first_lines;
    const auto segments = content::parse_editor_text(typed, &first_lines, names());
    if (first_lines.size() != segments.size()) {
        fail("a segment without its first line");
    }
    const std::string text = written(segments);
    const auto read_back = content::parse_editor_text(text, nullptr, names());
    if (read_back.size() != segments.size()) {
        fail("the editor's own text reads as another number of segments");
    }
    const std::string settled = written(read_back);
    const auto read_settled = content::parse_editor_text(settled, nullptr, names());
    if (!same_segments(read_settled, read_back)) {
        fail("the editor's settled text reads as other segments");
    }
    const std::string again = written(read_settled);
    if (again != settled) {
        std::fprintf(stderr, "settled:\n%s\nagain:\n%s\n", settled.c_str(), again.c_str());
        fail("the editor's settled text changes when it is read and written again");
    }
    for (const auto& segment : segments) {
        (void)content::find_speaker_label(segment.label(), names());
    }
    return 0;
}
