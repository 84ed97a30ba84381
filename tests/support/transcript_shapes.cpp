/*
 * Builds a synthetic talk from a fixed table of topics and sentences. talk_transcript turns the
 * requested shape into a number of equal time slots and asks talk_sentence for the words of each.
 * The sentence depends only on the slot's index and the total count, so a test can call
 * talk_sentence with the same two numbers to learn what a segment says.
 */
#include "test_support/transcript_shapes.h"

#include <array>
#include <cmath>
#include <string_view>

namespace clipwise::test_support {

namespace {

struct Topic {
    std::string_view name;
    std::array<std::string_view, 4> sentences;
    // Every hook ends with an exclamation mark and none of the plain sentences contains one, so
    // the two kinds can be told apart by their text.
    std::string_view hook;
};

// Ten topics in talk order; each sentence names its topic's words so that the words recur.
constexpr std::array<Topic, 10> kTopics = {{
    {"starter",
     {"Feed the sourdough starter with equal weights of flour and water every morning.",
      "A healthy starter doubles within six hours and smells pleasantly sour.",
      "Keep a small jar of starter in the fridge between baking days.",
      "Discard half of the starter before each feeding to keep it lively."},
     "Why does my starter smell like nail polish? It is simply hungry!"},
    {"flour",
     {"Bread flour with twelve percent protein gives the dough its strength.",
      "Whole wheat flour absorbs more water than white flour does.",
      "Mixing rye flour into the dough adds flavour and a darker crumb.",
      "Sift the flour only when the recipe asks for a lighter crumb."},
     "The secret is a spoonful of rye flour in every loaf!"},
    {"hydration",
     {"Hydration is the weight of water divided by the weight of flour.",
      "A seventy five percent hydration dough feels sticky but manageable.",
      "Higher hydration gives an open crumb with glossy holes.",
      "Lower hydration dough is easier to shape for beginners."},
     "Never pour all the water in at once, hold back a little!"},
    {"folding",
     {"Stretch and fold the dough every thirty minutes during bulk fermentation.",
      "Four sets of folds build enough gluten strength for a tall loaf.",
      "Wet your hands before folding so the dough does not stick.",
      "Coil folds are gentler on a very wet dough."},
     "How many folds are enough? Watch the dough, not the clock!"},
    {"shaping",
     {"Pre-shape the dough into a loose round and let it rest.",
      "Final shaping builds surface tension across the whole loaf.",
      "Use a bench scraper to drag the round across the counter.",
      "A batard shape fits an oval proofing basket."},
     "The biggest mistake in shaping is using too much flour!"},
    {"proofing",
     {"Cold proofing overnight in the fridge deepens the flavour.",
      "The poke test tells you when proofing is finished.",
      "Over-proofed dough spreads flat in the oven.",
      "A proofing basket dusted with rice flour releases cleanly."},
     "Why did my loaf spread flat? It was over-proofed!"},
    {"scoring",
     {"Score the loaf with a razor blade held at a shallow angle.",
      "One confident slash lets the loaf open into an ear.",
      "Decorative scoring patterns need a well-chilled dough.",
      "Scoring controls where the loaf expands in the oven."},
     "Never hesitate when scoring, one quick cut is best!"},
    {"baking",
     {"Preheat the Dutch oven for a full hour at two hundred fifty degrees.",
      "Bake covered for twenty minutes to trap the steam.",
      "Remove the lid and bake until the crust turns deep brown.",
      "An internal temperature of ninety six degrees means the bread is done."},
     "The surprising result: a darker crust tastes far better!"},
    {"cooling",
     {"Let the bread cool on a rack for at least two hours.",
      "Cutting warm bread makes the crumb gummy.",
      "The crust crackles while the loaf cools, which bakers call singing.",
      "Store the cooled loaf cut side down on a wooden board."},
     "Why wait two hours? Because the crumb is still cooking!"},
    {"troubleshooting",
     {"A dense crumb usually means the starter was not active enough.",
      "Large tunnels under the crust point to under-proofing.",
      "A pale crust needs more heat or a longer bake.",
      "Keep notes on every bake to spot patterns over time."},
     "The worst problem is giving up after one failed loaf!"},
}};

}  // namespace

std::string talk_sentence(std::size_t index, std::size_t segment_count) {
    // Scales the index to the table, so the topics share the talk evenly and in order: with 400
    // segments each topic gets 40, and index 47 gives 47 * 10 / 400 = 1, the flour topic. The
    // inner max avoids a division by zero for a count of 0, and the outer min keeps an index at or
    // past the count on the last topic.
    const std::size_t topic_index = std::min(
        kTopics.size() - 1, index * kTopics.size() / std::max<std::size_t>(1, segment_count));
    const Topic& topic = kTopics[topic_index];
    // About every 90 seconds of a 6-second cadence: a striking line.
    if (index % 15 == 7) {
        // Indices 7, 22, 37 and so on land here; at 6 seconds a segment the first striking line
        // starts at 42 s.
        return std::string(topic.hook);
    }
    // The index over the whole talk picks the sentence, not the position within the topic: index
    // 47 takes 47 % 4 = 3, the last flour sentence.
    return std::string(topic.sentences[index % topic.sentences.size()]);
}

Transcript talk_transcript(const TalkShape& shape) {
    Transcript transcript;
    const double duration = shape.minutes * 60.0;
    transcript.meta.duration = duration;
    transcript.meta.language = shape.language;
    transcript.meta.title = shape.title;
    transcript.meta.source = "/media/" + shape.title + ".mp4";
    transcript.meta.model = "tiny.en";
    // A constant instead of the clock, so that equal shapes give equal transcripts.
    transcript.meta.created = "2026-07-23T12:15:00";
    const double speech_end = duration * shape.speech_share;
    // Rounded down, so only whole slots are filled. One minute with a speech share of 0.5 and
    // 7-second segments gives 30 / 7, so 4 segments, and the time after 28 s stays empty. The
    // segment length must not be zero.
    const auto count = static_cast<std::size_t>(std::floor(speech_end / shape.segment_seconds));
    for (std::size_t i = 0; i < count; ++i) {
        Segment segment;
        segment.start = static_cast<double>(i) * shape.segment_seconds;
        // Each segment ends 0.4 s before the next one starts, so 6-second slots give 0.0-5.6,
        // 6.0-11.6 and so on. A slot has to be longer than 0.4 s for the end to lie after the
        // start.
        segment.end = std::min(speech_end, segment.start + shape.segment_seconds - 0.4);
        // Passing the number of spoken segments fits the topics into the speech, not the whole
        // recording: a 40-minute talk with a share of 0.5 has 200 segments, 20 for each topic.
        segment.text = talk_sentence(i, count);
        if (shape.speakers) {
            segment.speaker = i % 2 == 0 ? "Speaker 1" : "Speaker 2";
        }
        transcript.segments.push_back(std::move(segment));
    }
    return transcript;
}

}  // namespace clipwise::test_support
