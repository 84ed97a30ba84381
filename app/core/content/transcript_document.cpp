#include "core/content/transcript_document.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "core/base/text.h"

namespace clipwise::content {

namespace {

std::u32string without_leading_space(std::u32string value) {
    std::size_t begin = 0;
    while (begin < value.size() && text::is_space(value[begin])) {
        ++begin;
    }
    return value.substr(begin);
}

std::u32string without_trailing_space(std::u32string value) {
    std::size_t end = value.size();
    while (end > 0 && text::is_space(value[end - 1])) {
        --end;
    }
    value.resize(end);
    return value;
}

std::size_t leading_space(std::u32string_view value) {
    std::size_t count = 0;
    while (count < value.size() && text::is_space(value[count])) {
        ++count;
    }
    return count;
}

// The words still spell the text when, put together, they give it (blanks at the ends aside).
bool words_spell_text(const Segment& segment) {
    if (!segment.words || segment.words->empty()) {
        return false;
    }
    std::string joined;
    for (const Word& word : *segment.words) {
        joined += word.word;
    }
    return text::trim(joined) == text::trim(segment.text);
}

// Each word's first and one-past-last code point in the segment's text, blanks not counted.
std::vector<std::pair<std::size_t, std::size_t>> word_spans(const Segment& segment) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::u32string joined;
    for (const Word& word : *segment.words) {
        joined += text::to_u32(word.word);
    }
    const std::u32string stored = text::to_u32(segment.text);
    // Both spell the same trimmed text; they may differ only in their leading blanks.
    const auto shift = static_cast<long long>(leading_space(stored)) -
                       static_cast<long long>(leading_space(joined));
    long long at = 0;
    for (const Word& word : *segment.words) {
        const std::u32string piece = text::to_u32(word.word);
        const auto begin = at + static_cast<long long>(leading_space(piece));
        const auto end = at + static_cast<long long>(piece.size());
        spans.emplace_back(static_cast<std::size_t>(std::max(0LL, begin + shift)),
                           static_cast<std::size_t>(std::max(0LL, end + shift)));
        at = end;
    }
    return spans;
}

void drop_leading_blank(Word& word) {
    word.word = text::to_utf8(without_leading_space(text::to_u32(word.word)));
}

}  // namespace

int segment_at_time(const std::vector<Segment>& segments, double seconds) {
    const auto after = std::upper_bound(
        segments.begin(), segments.end(), seconds,
        [](double value, const Segment& segment) { return value < segment.start; });
    if (after == segments.begin()) {
        return -1;
    }
    const auto index = static_cast<std::size_t>(after - segments.begin() - 1);
    return seconds > segments[index].end ? -1 : static_cast<int>(index);
}

TranscriptDocument::TranscriptDocument(QObject* parent) : QObject(parent) {}

TranscriptDocument::~TranscriptDocument() = default;

void TranscriptDocument::set_transcript(Transcript transcript, SpeakerNames names) {
    transcript_ = std::move(transcript);
    names_ = std::move(names);
    steps_.clear();
    done_ = 0;
    clean_ = 0;
    emit documentReset();
    emit speakersChanged();
    emit historyChanged();
}

void TranscriptDocument::append_recognised(Segment segment) {
    const auto row = static_cast<int>(transcript_.segments.size());
    emit segmentsAboutToBeInserted(row, row);
    transcript_.segments.push_back(std::move(segment));
    emit segmentsInserted(row, row);
}

bool TranscriptDocument::set_text(std::size_t row, const std::string& text) {
    if (!row_exists(row) || transcript_.segments[row].text == text) {
        return false;
    }
    Segment after = transcript_.segments[row];
    after.text = text;
    after.words.reset();
    return push({EditKind::Text, {{row, {transcript_.segments[row]}, {after}}}, {}, {}});
}

bool TranscriptDocument::set_times(std::size_t row, double start, double end) {
    if (!row_exists(row) || !std::isfinite(start) || !std::isfinite(end) || start < 0.0 ||
        end < start) {
        return false;
    }
    const Segment& before = transcript_.segments[row];
    if (before.start == start && before.end == end) {
        return false;
    }
    Segment after = before;
    after.start = start;
    after.end = end;
    after.words.reset();
    return push({EditKind::Times, {{row, {before}, {after}}}, {}, {}});
}

bool TranscriptDocument::set_speaker(const std::vector<std::size_t>& rows,
                                     const std::string& identity) {
    std::vector<std::size_t> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    Step step{EditKind::Speaker, {}, {}, {}};
    for (const std::size_t row : sorted) {
        if (!row_exists(row)) {
            return false;
        }
        const Segment& before = transcript_.segments[row];
        Segment after = before;
        if (identity.empty()) {
            after.speaker.reset();
        } else {
            after.speaker = identity;
        }
        if (after.speaker != before.speaker) {
            step.changes.push_back({row, {before}, {after}});
        }
    }
    return push(std::move(step));
}

bool TranscriptDocument::split(std::size_t row, std::size_t position) {
    if (!row_exists(row)) {
        return false;
    }
    const Segment& whole = transcript_.segments[row];
    const std::u32string text = text::to_u32(whole.text);
    if (position > text.size()) {
        return false;
    }
    const std::u32string left_text = without_trailing_space(text.substr(0, position));
    const std::u32string right_text = without_leading_space(text.substr(position));
    if (left_text.empty() || right_text.empty()) {
        return false;
    }
    Segment first = whole;
    Segment second = whole;
    first.text = text::to_utf8(left_text);
    second.text = text::to_utf8(right_text);
    first.words.reset();
    second.words.reset();

    // The time of the cut: between two words where the words say, else by characters.
    double first_end = whole.start + (whole.end - whole.start) * static_cast<double>(position) /
                                         static_cast<double>(text.size());
    double second_start = first_end;
    if (words_spell_text(whole)) {
        const auto spans = word_spans(whole);
        const std::vector<Word>& words = *whole.words;
        std::size_t next = 0;  // the first word that starts at or after the cut
        while (next < spans.size() && spans[next].first < position) {
            ++next;
        }
        if (next > 0 && next < spans.size() && spans[next - 1].second <= position) {
            first_end = words[next - 1].end;
            second_start = words[next].start;
            first.words = std::vector<Word>(words.begin(), words.begin() + static_cast<long>(next));
            second.words = std::vector<Word>(words.begin() + static_cast<long>(next), words.end());
            drop_leading_blank(second.words->front());
        } else if (next > 0) {
            // The cut falls inside a word: into that word's time, by its characters.
            const Word& cut = words[next - 1];
            const auto [begin, end] = spans[next - 1];
            const double share = end > begin ? static_cast<double>(position - begin) /
                                                   static_cast<double>(end - begin)
                                             : 0.5;
            first_end = cut.start + (cut.end - cut.start) * std::clamp(share, 0.0, 1.0);
            second_start = first_end;
        }
    }
    first.end = std::clamp(first_end, whole.start, whole.end);
    second.start = std::clamp(second_start, first.end, whole.end);
    return push({EditKind::Split, {{row, {whole}, {first, second}}}, {}, {}});
}

bool TranscriptDocument::merge_with_next(std::size_t row) {
    if (!row_exists(row) || !row_exists(row + 1)) {
        return false;
    }
    const Segment& first = transcript_.segments[row];
    const Segment& second = transcript_.segments[row + 1];
    Segment joined = first;
    const std::u32string left = without_trailing_space(text::to_u32(first.text));
    const std::u32string right = without_leading_space(text::to_u32(second.text));
    std::u32string together = left;
    if (!left.empty() && !right.empty()) {
        together += U' ';
    }
    together += right;
    joined.text = text::to_utf8(together);
    joined.end = std::max(first.end, second.end);
    if (!first.has_speaker()) {
        joined.speaker = second.speaker;
    }
    joined.words.reset();
    if (words_spell_text(first) && words_spell_text(second)) {
        std::vector<Word> words = *first.words;
        std::vector<Word> more = *second.words;
        // The second part's first word is now a word within the text: a blank goes before it.
        Word& joint = more.front();
        if (!joint.word.empty() && !text::is_space(text::to_u32(joint.word).front())) {
            joint.word = " " + joint.word;
        }
        words.insert(words.end(), more.begin(), more.end());
        joined.words = std::move(words);
    }
    return push({EditKind::Merge, {{row, {first, second}, {joined}}}, {}, {}});
}

bool TranscriptDocument::insert(std::size_t row, Segment segment) {
    if (row > transcript_.segments.size()) {
        return false;
    }
    return push({EditKind::Insert, {{row, {}, {std::move(segment)}}}, {}, {}});
}

bool TranscriptDocument::remove(std::vector<std::size_t> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty() || !row_exists(rows.back())) {
        return false;
    }
    // From the last row up, so that each change's row number is still true when it is done.
    Step step{EditKind::Remove, {}, {}, {}};
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        step.changes.push_back({*it, {transcript_.segments[*it]}, {}});
    }
    return push(std::move(step));
}

void TranscriptDocument::rename_speaker(const std::string& identity, const std::string& name) {
    const std::string checked =
        checked_speaker_name(identity, name, speakers_in(transcript_.segments), names_);
    SpeakerNames after = names_;
    if (checked == identity) {
        after.erase(identity);
    } else {
        after[identity] = checked;
    }
    push({EditKind::RenameSpeaker, {}, names_, after});
}

bool TranscriptDocument::merge_speakers(const std::string& from, const std::string& into) {
    if (from == into || from.empty()) {
        return false;
    }
    Step step{EditKind::MergeSpeakers, {}, {}, {}};
    for (std::size_t row = 0; row < transcript_.segments.size(); ++row) {
        const Segment& before = transcript_.segments[row];
        if (before.speaker && *before.speaker == from) {
            Segment after = before;
            after.speaker = into;
            step.changes.push_back({row, {before}, {after}});
        }
    }
    if (names_.count(from) != 0) {
        SpeakerNames after = names_;
        after.erase(from);
        step.names_before = names_;
        step.names_after = std::move(after);
    }
    return push(std::move(step));
}

bool TranscriptDocument::replace(const TextMatch& match, std::string_view query,
                                 std::string_view replacement, const FindOptions& options) {
    if (!match_holds(transcript_.segments, match, query, options)) {
        return false;
    }
    std::u32string text = text::to_u32(transcript_.segments[match.segment].text);
    text.replace(match.begin, match.length, text::to_u32(replacement));
    Segment after = transcript_.segments[match.segment];
    after.text = text::to_utf8(text);
    after.words.reset();
    return push({EditKind::Replace,
                 {{match.segment, {transcript_.segments[match.segment]}, {after}}},
                 {},
                 {}});
}

std::size_t TranscriptDocument::replace_all(std::string_view query, std::string_view replacement,
                                            const FindOptions& options) {
    Step step{EditKind::ReplaceAll, {}, {}, {}};
    std::size_t total = 0;
    for (std::size_t row = 0; row < transcript_.segments.size(); ++row) {
        const Segment& before = transcript_.segments[row];
        std::size_t count = 0;
        std::string text = replace_in_text(before.text, query, replacement, options, &count);
        if (count == 0 || text == before.text) {
            continue;
        }
        total += count;
        Segment after = before;
        after.text = std::move(text);
        after.words.reset();
        step.changes.push_back({row, {before}, {std::move(after)}});
    }
    return push(std::move(step)) ? total : 0;
}

bool TranscriptDocument::rewrite(std::vector<Segment> segments, EditKind kind) {
    const std::vector<Segment>& now = transcript_.segments;
    std::size_t head = 0;
    while (head < now.size() && head < segments.size() && now[head] == segments[head]) {
        ++head;
    }
    std::size_t tail = 0;
    while (tail < now.size() - head && tail < segments.size() - head &&
           now[now.size() - 1 - tail] == segments[segments.size() - 1 - tail]) {
        ++tail;
    }
    RowChange change;
    change.index = head;
    change.before.assign(now.begin() + static_cast<long>(head),
                         now.end() - static_cast<long>(tail));
    change.after.assign(std::make_move_iterator(segments.begin() + static_cast<long>(head)),
                        std::make_move_iterator(segments.end() - static_cast<long>(tail)));
    if (change.before.empty() && change.after.empty()) {
        return false;
    }
    return push({kind, {std::move(change)}, {}, {}});
}

std::optional<EditKind> TranscriptDocument::undo_kind() const {
    return can_undo() ? std::optional(steps_[done_ - 1].kind) : std::nullopt;
}

std::optional<EditKind> TranscriptDocument::redo_kind() const {
    return can_redo() ? std::optional(steps_[done_].kind) : std::nullopt;
}

bool TranscriptDocument::push(Step step) {
    const bool names_change = step.names_after && step.names_after != step.names_before;
    if (step.changes.empty() && !names_change) {
        return false;
    }
    if (!names_change) {
        step.names_before.reset();
        step.names_after.reset();
    }
    steps_.resize(done_);
    if (clean_ && *clean_ > done_) {
        clean_.reset();
    }
    steps_.push_back(std::move(step));
    return redo();
}

bool TranscriptDocument::undo() {
    if (!can_undo()) {
        return false;
    }
    const Step& step = steps_[--done_];
    bool speakers = step.names_before.has_value();
    for (auto it = step.changes.rbegin(); it != step.changes.rend(); ++it) {
        replace_rows(it->index, it->after, it->before);
        speakers = speakers || it->before.size() != it->after.size() ||
                   step.kind == EditKind::Speaker || step.kind == EditKind::MergeSpeakers;
    }
    if (step.names_before) {
        names_ = *step.names_before;
    }
    finish(speakers);
    return true;
}

bool TranscriptDocument::redo() {
    if (!can_redo()) {
        return false;
    }
    const Step& step = steps_[done_++];
    bool speakers = step.names_after.has_value();
    for (const RowChange& change : step.changes) {
        replace_rows(change.index, change.before, change.after);
        speakers = speakers || change.before.size() != change.after.size() ||
                   step.kind == EditKind::Speaker || step.kind == EditKind::MergeSpeakers;
    }
    if (step.names_after) {
        names_ = *step.names_after;
    }
    finish(speakers);
    return true;
}

void TranscriptDocument::replace_rows(std::size_t index, const std::vector<Segment>& out,
                                      const std::vector<Segment>& in) {
    std::vector<Segment>& rows = transcript_.segments;
    const std::size_t common = std::min(out.size(), in.size());
    for (std::size_t k = 0; k < common; ++k) {
        rows[index + k] = in[k];
    }
    if (common > 0) {
        // Rows that only change are told in one signal per step (a replace-all touches
        // thousands), unless rows go in or out in between and move them.
        const auto first = static_cast<int>(index);
        const auto last = static_cast<int>(index + common - 1);
        changed_first_ = changed_first_ < 0 ? first : std::min(changed_first_, first);
        changed_last_ = std::max(changed_last_, last);
    }
    if (in.size() != out.size()) {
        flush_changed();
    }
    const auto at = static_cast<long>(index + common);
    if (in.size() > out.size()) {
        const auto last = static_cast<int>(index + in.size() - 1);
        emit segmentsAboutToBeInserted(static_cast<int>(at), last);
        rows.insert(rows.begin() + at, in.begin() + static_cast<long>(common), in.end());
        emit segmentsInserted(static_cast<int>(at), last);
    } else if (out.size() > in.size()) {
        const auto last = static_cast<int>(index + out.size() - 1);
        emit segmentsAboutToBeRemoved(static_cast<int>(at), last);
        rows.erase(rows.begin() + at, rows.begin() + static_cast<long>(index + out.size()));
        emit segmentsRemoved(static_cast<int>(at), last);
    }
}

void TranscriptDocument::flush_changed() {
    if (changed_first_ >= 0) {
        const int first = changed_first_;
        const int last = changed_last_;
        changed_first_ = -1;
        changed_last_ = -1;
        emit segmentsChanged(first, last);
    }
}

void TranscriptDocument::finish(bool speakers_touched) {
    flush_changed();
    if (speakers_touched) {
        emit speakersChanged();
    }
    emit edited();
    emit historyChanged();
}

void TranscriptDocument::mark_clean() {
    clean_ = done_;
    emit historyChanged();
}

}  // namespace clipwise::content
