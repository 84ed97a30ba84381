#include "test_support/diarization_scoring.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>

namespace clipwise::test_support {

namespace {

// Scoring grain: 1 ms, far below any turn length that matters.
constexpr double kStep = 0.001;

long step_of(double seconds) {
    return std::lround(seconds / kStep);
}

// Speaker names to indexes 0..n-1.
std::vector<std::string> names_of(const std::vector<LabelledTurn>& turns) {
    std::vector<std::string> names;
    for (const auto& turn : turns) {
        if (std::find(names.begin(), names.end(), turn.speaker) == names.end()) {
            names.push_back(turn.speaker);
        }
    }
    return names;
}

// Per step, the set of speakers active (a bit mask over the name indexes).
std::vector<unsigned> activity(const std::vector<LabelledTurn>& turns,
                               const std::vector<std::string>& names, long steps) {
    std::vector<unsigned> active(static_cast<std::size_t>(steps), 0U);
    for (const auto& turn : turns) {
        const auto index = static_cast<unsigned>(
            std::find(names.begin(), names.end(), turn.speaker) - names.begin());
        for (long s = std::max(0L, step_of(turn.start)); s < std::min(steps, step_of(turn.end));
             ++s) {
            active[static_cast<std::size_t>(s)] |= 1U << index;
        }
    }
    return active;
}

}  // namespace

std::vector<LabelledTurn> read_rttm(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::vector<LabelledTurn> turns;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string kind, file, channel, start, duration, orthography, type, name;
        if (!(fields >> kind >> file >> channel >> start >> duration >> orthography >> type >>
              name) ||
            kind != "SPEAKER") {
            continue;
        }
        const double from = std::stod(start);
        turns.push_back({from, from + std::stod(duration), name});
    }
    return turns;
}

std::vector<LabelledTurn> labelled(const std::vector<speech::SpeakerTurn>& turns) {
    std::vector<LabelledTurn> out;
    for (const auto& turn : turns) {
        out.push_back({turn.start, turn.end, std::to_string(turn.speaker)});
    }
    return out;
}

std::vector<LabelledTurn> labelled(const std::vector<Segment>& segments) {
    std::vector<LabelledTurn> out;
    for (const auto& segment : segments) {
        if (!segment.has_speaker()) {
            continue;
        }
        if (segment.words && !segment.words->empty()) {
            for (const auto& word : *segment.words) {
                out.push_back({word.start, word.end, *segment.speaker});
            }
        } else {
            out.push_back({segment.start, segment.end, *segment.speaker});
        }
    }
    return out;
}

std::vector<LabelledTurn> window(const std::vector<LabelledTurn>& turns, double from, double to) {
    std::vector<LabelledTurn> out;
    for (const auto& turn : turns) {
        const double start = std::max(turn.start, from);
        const double end = std::min(turn.end, to);
        if (end > start) {
            out.push_back({start - from, end - from, turn.speaker});
        }
    }
    return out;
}

WordAttribution word_attribution(const std::vector<LabelledTurn>& reference,
                                 const std::vector<Segment>& segments) {
    const auto reference_names = names_of(reference);
    std::vector<std::string> labels;
    // (label index, reference index) of every counted word.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (const auto& segment : segments) {
        if (!segment.has_speaker() || !segment.words) {
            continue;
        }
        auto label = std::find(labels.begin(), labels.end(), *segment.speaker);
        if (label == labels.end()) {
            labels.push_back(*segment.speaker);
            label = labels.end() - 1;
        }
        for (const auto& word : *segment.words) {
            double best = 0.0;
            std::size_t speaker = reference_names.size();
            for (const auto& turn : reference) {
                const double overlap =
                    std::min(word.end, turn.end) - std::max(word.start, turn.start);
                if (overlap > best) {
                    best = overlap;
                    speaker = static_cast<std::size_t>(
                        std::find(reference_names.begin(), reference_names.end(), turn.speaker) -
                        reference_names.begin());
                }
            }
            if (speaker < reference_names.size()) {
                pairs.emplace_back(static_cast<std::size_t>(label - labels.begin()), speaker);
            }
        }
    }
    WordAttribution result;
    result.words = pairs.size();
    std::vector<std::size_t> slots(std::max(labels.size(), reference_names.size()));
    std::iota(slots.begin(), slots.end(), std::size_t{0});
    do {
        std::size_t correct = 0;
        for (const auto& [label, speaker] : pairs) {
            correct += static_cast<std::size_t>(slots[label] == speaker);
        }
        result.correct = std::max(result.correct, correct);
    } while (std::next_permutation(slots.begin(), slots.end()));
    return result;
}

ErrorRate diarization_error_rate(const std::vector<LabelledTurn>& reference,
                                 const std::vector<LabelledTurn>& hypothesis, double collar) {
    const auto reference_names = names_of(reference);
    const auto hypothesis_names = names_of(hypothesis);
    if (reference_names.size() > 16 || hypothesis_names.size() > 16) {
        throw std::invalid_argument("too many speakers to score");
    }
    long steps = 0;
    for (const auto* turns : {&reference, &hypothesis}) {
        for (const auto& turn : *turns) {
            steps = std::max(steps, step_of(turn.end + collar) + 1);
        }
    }
    const auto ref = activity(reference, reference_names, steps);
    const auto hyp = activity(hypothesis, hypothesis_names, steps);
    std::vector<char> scored(static_cast<std::size_t>(steps), 1);
    for (const auto& turn : reference) {
        for (double boundary : {turn.start, turn.end}) {
            for (long s = std::max(0L, step_of(boundary - collar));
                 s < std::min(steps, step_of(boundary + collar)); ++s) {
                scored[static_cast<std::size_t>(s)] = 0;
            }
        }
    }

    // Time each found speaker shares with each reference speaker, then the one-to-one mapping
    // with the most shared time (every assignment tried: a handful of speakers at most).
    const std::size_t r_count = reference_names.size();
    const std::size_t h_count = hypothesis_names.size();
    std::vector<std::vector<long>> shared(h_count, std::vector<long>(r_count, 0));
    for (long s = 0; s < steps; ++s) {
        if (scored[static_cast<std::size_t>(s)] == 0) {
            continue;
        }
        for (std::size_t h = 0; h < h_count; ++h) {
            if ((hyp[static_cast<std::size_t>(s)] >> h & 1U) == 0U) {
                continue;
            }
            for (std::size_t r = 0; r < r_count; ++r) {
                shared[h][r] += static_cast<long>(ref[static_cast<std::size_t>(s)] >> r & 1U);
            }
        }
    }
    // mapping[h] = reference index, or -1 for a found speaker mapped to nobody.
    std::vector<int> best(h_count, -1);
    long best_total = -1;
    std::vector<int> slots(std::max(h_count, r_count));
    std::iota(slots.begin(), slots.end(), 0);
    do {
        long total = 0;
        for (std::size_t h = 0; h < h_count; ++h) {
            if (static_cast<std::size_t>(slots[h]) < r_count) {
                total += shared[h][static_cast<std::size_t>(slots[h])];
            }
        }
        if (total > best_total) {
            best_total = total;
            for (std::size_t h = 0; h < h_count; ++h) {
                best[h] = static_cast<std::size_t>(slots[h]) < r_count ? slots[h] : -1;
            }
        }
    } while (std::next_permutation(slots.begin(), slots.end()));

    ErrorRate result;
    for (long s = 0; s < steps; ++s) {
        const auto i = static_cast<std::size_t>(s);
        if (scored[i] == 0) {
            continue;
        }
        const int r = std::popcount(ref[i]);
        const int h = std::popcount(hyp[i]);
        unsigned mapped = 0U;
        for (std::size_t k = 0; k < h_count; ++k) {
            if ((hyp[i] >> k & 1U) != 0U && best[k] >= 0) {
                mapped |= 1U << static_cast<unsigned>(best[k]);
            }
        }
        const int correct = std::popcount(mapped & ref[i]);
        result.scored += r * kStep;
        result.missed += std::max(0, r - h) * kStep;
        result.false_alarm += std::max(0, h - r) * kStep;
        result.confusion += (std::min(r, h) - correct) * kStep;
    }
    return result;
}

}  // namespace clipwise::test_support
