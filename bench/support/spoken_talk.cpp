/*
 * Builds long synthetic talks for speech recognition and keeps them on disk. A paragraph's text
 * and pace follow from its index alone; from these come the cache folder's name, one speech file
 * per paragraph and the reference text. make_talk joins the speech files with pauses until the
 * wanted length is reached, then sends the sound through AAC and back. Speech files, pause,
 * decoded talk and reference get their final names by a rename, so one that exists under its final
 * name counts as complete and is reused. A caller takes the folder from talk_cache, makes sure it
 * exists and hands it to make_talk.
 */
#include "spoken_talk.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "core/base/process_runner.h"
#include "core/media/media_tools.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"

namespace clipwise::bench {

namespace fs = std::filesystem;

namespace {

constexpr double kPauseSeconds = 2.5;

// A talk given to a town audience: twenty-five paragraphs of spoken prose, each a list of
// sentences. Numbers are written out of the way (the recogniser would write digits and every one
// would count as an error against the spoken words).
const std::vector<std::vector<std::string>> kParagraphs = {
    {"Good evening, everyone, and thank you for coming out on such a cold night.",
     "Tonight I want to tell you the story of the old railway station at the edge of our town.",
     "Many of you walk past it every morning without looking at it twice.",
     "For most of my life it stood empty, with broken windows and a roof that leaked whenever it "
     "rained.",
     "A few years ago, a small group of neighbors decided that it deserved a second life."},
    {"The first meeting took place in the back room of a bakery on Market Street.",
     "A handful of people came, and most of them had never met before.",
     "We drank too much coffee and argued about almost everything.",
     "Some wanted a museum, others wanted a market, and one man simply wanted a place to play "
     "chess.",
     "By the end of the evening we had agreed on only one thing, which was that we should meet "
     "again."},
    {"Of course, the hardest question was money.",
     "The building belonged to the railway company, and they had no interest in selling it "
     "cheaply.",
     "We wrote letters, we made phone calls, and we waited for answers that never came.",
     "In the end it was a retired teacher who found the solution.",
     "She discovered that the town could lease the building for a very small fee if it was used "
     "for public education."},
    {"The first summer was all about cleaning.",
     "Every weekend, volunteers arrived with gloves, brooms and old clothes.",
     "We carried out mountains of rubbish, including a rusty bicycle and a piano that nobody could "
     "explain.",
     "Children collected the broken glass into buckets while their parents scrubbed the walls.",
     "It was hard work, but I remember those weekends as some of the happiest days of that year."},
    {"Then came the roof, which was a much bigger problem than anyone expected.",
     "A builder climbed up one afternoon and came down looking very serious.",
     "He told us that the wooden beams were rotten and that the whole structure could fall in a "
     "strong storm.",
     "That news nearly ended the project.",
     "We had to close the building again and start raising money all over again."},
    {"So we became very creative about raising money.",
     "We held concerts on the platform, sold soup at the weekly market and organized a long walk "
     "along the old tracks.",
     "A local painter donated pictures of the station, and we sold them at an auction in the town "
     "hall.",
     "Slowly, the numbers in our notebook began to grow.",
     "After a long winter, we finally had enough to pay for a new roof."},
    {"While the builders worked, some of us started to read about the history of the station.",
     "We found old photographs in the library, showing crowded platforms and steam engines "
     "covered in smoke.",
     "Soldiers had left from this station during the war, and many of them never came back.",
     "Families had waited here for letters, for visitors and for good news.",
     "We realized that the building held the memories of the whole town, not just its bricks."},
    {"We decided to record the memories of older residents before they were lost.",
     "A group of students visited people at home and asked them about the station.",
     "One woman told us how she met her husband on the night train to the coast.",
     "A man described how he sold newspapers on the platform when he was a young boy.",
     "Those recordings are now kept in the station, and visitors can listen to them with "
     "headphones."},
    {"When it came to the design of the inside, we tried to listen to everyone.",
     "We put large sheets of paper on the walls and asked people to draw what they wanted to see.",
     "There were drawings of libraries, gardens, coffee shops and even a small cinema.",
     "An architect who lives in the town helped us turn all these ideas into a single plan.",
     "The plan kept the old ticket hall as an open space where anyone can sit without buying "
     "anything."},
    {"Behind the station there was a strip of land where the old freight tracks used to run.",
     "It was covered with weeds, stones and pieces of metal.",
     "A gardening club offered to turn it into a community garden.",
     "Today it has raised beds of vegetables, a row of apple trees and a small pond for frogs.",
     "In the summer, school classes come to plant seeds and learn where their food comes from."},
    {"The waiting room became a small library that never closes its doors during the day.",
     "People bring books they have finished and take home books they have not read yet.",
     "There is no card, no fine and no list of rules on the wall.",
     "At first some people worried that the books would disappear.",
     "In fact, the shelves are fuller now than they were on the first day."},
    {"One of the most popular rooms is the repair workshop in the old luggage office.",
     "Every Saturday, volunteers help people fix lamps, radios, bicycles and chairs.",
     "The idea is simple, because many things are thrown away when they only need a small repair.",
     "Visitors learn how to do the work themselves, so they can fix the next problem at home.",
     "Last year the workshop saved a whole truck of furniture from the rubbish dump."},
    {"We worried at the beginning that young people would not be interested.",
     "We were wrong about that.", "Teenagers now run a music night on the platform once a month.",
     "They organize the sound, the lights and the posters, and they keep the place clean "
     "afterwards.",
     "Some of them have told me that the station is the first place in town that feels like "
     "their own."},
    {"Not everything went smoothly, and I want to be honest about that.",
     "Some neighbors complained about noise from the concerts late in the evening.",
     "Others were unhappy about cars parked along their narrow street.",
     "We held open meetings where everyone could speak, even when the discussion became heated.",
     "In the end we agreed on earlier closing times and a new path for people arriving by "
     "bicycle."},
    {"Another difficulty was keeping the volunteers from burning out.",
     "In the first years, the same small group of people did almost all the work.",
     "Several of them became tired and stepped back, which was completely understandable.",
     "We learned to share tasks more fairly and to say no to some good ideas.",
     "Now we have a simple rule that nobody should carry the same job for more than a year."},
    {"When the roof was replaced, we also thought about energy.",
     "The old building lost heat through every window and every crack in the walls.",
     "We added insulation, replaced the windows and put solar panels on the southern side of the "
     "roof.",
     "On sunny days the station now produces more electricity than it uses.",
     "The extra power goes back into the town network, and the money helps to pay for repairs."},
    {"On Thursday evenings the old kitchen is used by a cooking club.",
     "People from many different countries take turns teaching a dish from their home.",
     "One week we learn to make soup from the mountains, and the next week we bake bread from the "
     "coast.",
     "Everyone eats together at long tables in the ticket hall.",
     "For many newcomers to the town, this is the place where they made their first friends."},
    {"The schools in town have become some of our closest partners.",
     "Teachers bring their classes to study local history using the photographs and recordings.",
     "Older students help younger ones with their homework in the library after school.",
     "Some of them have written short plays about the station and performed them on the "
     "platform.",
     "It is wonderful to see the building full of young voices again."},
    {"People often ask me whether trains will ever stop at the station again.",
     "The honest answer is that nobody knows.",
     "The railway company is studying a new line to the city, and our station is one of the "
     "options.",
     "If that happens, we will need to share the building with passengers again.",
     "Personally, I think that would be a happy ending, because that is what the station was "
     "built for."},
    {"Let me share a few lessons we learned along the way.",
     "The first lesson is to start small and to celebrate every small success.",
     "Cleaning one room is better than planning a whole building that never gets finished.",
     "When people can see progress with their own eyes, they want to help even more.",
     "Waiting for the perfect plan is often just a polite way of doing nothing."},
    {"The second lesson is to listen more than you talk.",
     "The best ideas in this project did not come from the people who spoke the loudest.",
     "They came from quiet people who needed time and a little encouragement.",
     "We learned to ask questions and then wait patiently for the answers.",
     "Sometimes the most useful thing a leader can do is simply stay silent for a minute."},
    {"The third lesson is that you cannot do everything alone.",
     "We needed the town council, the railway company, local businesses and hundreds of "
     "volunteers.",
     "Each of them had different goals, and we had to find the place where those goals met.",
     "That took patience, good humor and a great many cups of tea.",
     "But every partner we gained made the project stronger and harder to stop."},
    {"In the last few years, people from other towns have started to visit us.",
     "They want to know how we did it and whether they could do the same with their own empty "
     "buildings.",
     "We always tell them that there is no recipe that works everywhere.",
     "Every town has its own history, its own people and its own problems.",
     "What we can share is our experience, including our mistakes, so that they can make new "
     "ones instead."},
    {"So what comes next for the station?",
     "We would like to open a small bakery in the old signal box, run by young people who are "
     "learning a trade.",
     "We also hope to add a covered stage so that concerts can continue when it rains.",
     "And we want to make the whole building easier to reach for people who use wheelchairs.",
     "None of this will happen quickly, but we have learned that slow progress is still "
     "progress."},
    {"Before I move on, I want to thank everyone who has helped over the years.",
     "Some of you carried rubbish, some of you baked cakes, and some of you simply came and "
     "listened.",
     "Every one of those things mattered more than you might think.",
     "The station belongs to all of us now, and it will only stay alive if we keep caring for it.",
     "Thank you for listening so far, and please stay for the rest of the evening."},
};

// A long talk comes back to its themes; each round over the paragraphs opens them with a
// different remark, starts at a different sentence, swaps some words on odd rounds and is
// spoken at a slightly different pace, so no paragraph is heard twice in the same words.
const std::vector<std::string> kReturns = {
    "Let me come back to a part of the story I touched on earlier.",
    "Some of you have asked me about this, so here it is in a little more detail.",
    "I want to return to this point, because it matters more than it seems.",
    "Here is another way to look at the same part of the story.",
    "Bear with me while I go over this once more.",
    "This is worth repeating for those who joined us later.",
    "I often tell this part differently, so listen closely.",
};
// Applied to whole lower-case words in odd rounds. No replacement is itself a word to be replaced,
// so the order of the pairs does not matter; a later pair {"little", "tiny"} would turn "small"
// into "tiny".
const std::vector<std::pair<std::string, std::string>> kSwaps = {
    {"small", "little"},     {"big", "large"},     {"hard", "difficult"},
    {"wonderful", "lovely"}, {"began", "started"}, {"happy", "glad"},
};
const int kPaces[] = {150, 160, 145, 155, 140};

struct Paragraph {
    std::string text;
    int words_per_minute = 150;
};

// Depends on nothing but the index, so cache_key, paragraph_wav and make_talk can each call it and
// get the same words. Index 27 is round 1 of the third paragraph: it opens with kReturns[(27 + 1)
// % 7], the first remark, runs from the second sentence round to the first, has "a very small fee"
// turned into "a very little fee", and is spoken at 160 words per minute.
Paragraph paragraph(std::size_t index) {
    const std::size_t round = index / kParagraphs.size();
    const auto& sentences = kParagraphs[index % kParagraphs.size()];
    std::string text;
    if (round > 0) {
        // From one round of a paragraph to the next the opener moves five places, since the index
        // grows by 25 and the round by 1, and 26 % 7 is 5. Sentence order and swaps together
        // repeat after ten rounds, but by then the opener has moved 50 % 7 = 1 place, so the
        // wording still differs.
        text = kReturns[(index + round) % kReturns.size()];
    }
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        // Starts at sentence `round` and wraps, so every sentence is kept and only the order
        // changes. The space is left out only while the text is still empty, before the first
        // sentence of round 0.
        text += (text.empty() ? "" : " ") + sentences[(i + round) % sentences.size()];
    }
    if (round % 2 == 1) {
        QString swapped = QString::fromStdString(text);
        for (const auto& [from, to] : kSwaps) {
            // The \b on both sides leaves longer words whole: "hard" is replaced but "hardest" is
            // not. Matching is case-sensitive, so a capitalised word at the start of a sentence
            // stays as it is.
            swapped.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(from.c_str())),
                            QString::fromStdString(to));
        }
        text = swapped.toStdString();
    }
    return {text, kPaces[round % std::size(kPaces)]};
}

// Enough paragraphs for three hours; the talks take the first ones that fill their length.
constexpr std::size_t kMaxParagraphs = 400;

// Hashes the pace and text of all 400 possible paragraphs, not just those one talk uses. Talks of
// every length therefore share one folder, and an edit that alters any of these texts or paces
// moves them all to a new one.
std::string cache_key() {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Stands for the settings the loop below cannot see. They are written by hand, so a change to
    // the commands in make_talk needs a change here, or files made with the old settings stay in
    // use.
    hash.addData(QByteArrayLiteral("aac 96k, 16 kHz mono, pause 2.5 s\n"));
    for (std::size_t i = 0; i < kMaxParagraphs; ++i) {
        const Paragraph p = paragraph(i);
        hash.addData(
            QByteArray::fromStdString(std::to_string(p.words_per_minute) + " " + p.text + "\n"));
    }
    return hash.result().toHex().left(16).toStdString();
}

fs::path ffmpeg() {
    const auto found = media::find_ffmpeg();
    if (!found) {
        throw std::runtime_error("ffmpeg is not installed");
    }
    return *found;
}

void write_text(const fs::path& path, const std::string& text) {
    const fs::path part = path.string() + ".part";
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // rename below moves a closed file. A run interrupted here leaves only the .part file, which
    // make_talk does not look at.
    std::ofstream(part, std::ios::binary) << text;
    fs::rename(part, path);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The spoken paragraph `index` as a 16 kHz WAV in the cache.
fs::path paragraph_wav(const fs::path& cache, std::size_t index) {
    // The name holds only the index, so a 60-minute talk reuses the paragraphs a 10-minute talk
    // has already spoken. Pace and wording need no place in it, because the folder name covers
    // them.
    const fs::path wav = cache / ("paragraph-" + std::to_string(index) + ".wav");
    if (!fs::exists(wav)) {
        test_support::TempDir scratch;
        const Paragraph p = paragraph(index);
        const fs::path made =
            test_support::synthesize_speech(scratch.path(), "p", {{p.text, 0}}, p.words_per_minute);
        // Copied, not renamed, since the scratch folder may lie on another filesystem, where a
        // rename fails. The copy gets a .part name first, and only the rename within the cache
        // makes it visible to the check above; overwrite_existing replaces a .part left by an
        // interrupted run.
        fs::copy_file(made, wav.string() + ".part", fs::copy_options::overwrite_existing);
        fs::rename(wav.string() + ".part", wav);
    }
    return wav;
}

}  // namespace

fs::path talk_cache(const fs::path& binary_dir) {
    return binary_dir / "bench-cache" / "long-talks" / cache_key();
}

// Walks the chunks and divides the size of the sound data by the byte rate: 80,000 bytes at 32,000
// bytes per second (16 kHz, one channel, 16 bits) are 2.5 seconds. The samples are not read, so a
// three-hour file takes no longer than a short one. The size is the one the chunk header states,
// not the length of the file.
double wav_seconds(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char riff[12];
    if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0) {
        throw std::runtime_error(path.string() + " is not a WAV file");
    }
    std::uint32_t bytes_per_second = 0;
    while (in) {
        char header[8];
        if (!in.read(header, 8)) {
            break;
        }
        std::uint32_t size = 0;
        std::memcpy(&size, header + 4, 4);
        if (std::memcmp(header, "fmt ", 4) == 0) {
            char format[16];
            in.read(format, 16);
            // Bytes 8 to 11 of the format chunk hold the bytes per second, after the format tag
            // and channel count (2 bytes each) and the sample rate (4 bytes).
            std::memcpy(&bytes_per_second, format + 8, 4);
            // Skips what a longer format chunk holds beyond the 16 bytes just read: nothing for
            // size 16, 2 bytes for size 18. Chunks are padded to an even length, and size & 1
            // steps over the padding byte, which the size does not count.
            in.seekg(size - 16 + (size & 1), std::ios::cur);
        } else if (std::memcmp(header, "data", 4) == 0) {
            // Without a byte rate the size cannot be turned into seconds, so a data chunk that
            // comes before the format chunk ends in the exception below, not in a division by
            // zero.
            if (bytes_per_second == 0) {
                break;
            }
            return static_cast<double>(size) / bytes_per_second;
        } else {
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
    throw std::runtime_error(path.string() + " has no PCM data chunk");
}

void run_tool(const fs::path& program, std::vector<std::string> arguments) {
    process::ProcessOptions options;
    options.program = program;
    options.arguments = std::move(arguments);
    const auto result = process::run_process(options);
    if (!result.succeeded()) {
        throw std::runtime_error(program.filename().string() + " failed: " + result.start_error +
                                 result.stderr_text);
    }
}

fs::path sox() {
    // Takes the first hit in this order; PATH is not consulted, so a sox in another folder is
    // reported as not installed.
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        if (fs::exists(fs::path(dir) / "sox")) {
            return fs::path(dir) / "sox";
        }
    }
    throw std::runtime_error("sox is not installed");
}

// Returns a finished talk from the cache or makes it. `cache` must exist already, as nothing below
// creates it, and `minutes` must be above zero, or sox is left with no sound to join. A failing
// tool throws and leaves the talk unfinished; the next call starts over but still finds the
// paragraphs already spoken.
Talk make_talk(const fs::path& cache, int minutes) {
    Talk talk;
    talk.name = std::to_string(minutes);
    talk.wav = cache / ("talk-" + talk.name + ".wav");
    const fs::path reference = cache / ("talk-" + talk.name + ".txt");
    // Both files are required because the text is stored after the WAV: a run cut off between the
    // two leaves a WAV without its reference, and the talk is made again.
    if (fs::exists(talk.wav) && fs::exists(reference)) {
        talk.reference = read_text(reference);
        talk.paragraphs = static_cast<std::size_t>(
            std::count(talk.reference.begin(), talk.reference.end(), '\n'));
        talk.seconds = wav_seconds(talk.wav);
        return talk;
    }
    const fs::path pause = cache / "pause.wav";
    if (!fs::exists(pause)) {
        // sox takes the file type from the extension, so the temporary name has to end in .wav. -n
        // stands for an endless silent input, which trim cuts to 2.5 seconds. sox joins only files
        // of the same rate and channel count, hence the 16 kHz mono.
        run_tool(sox(), {"-n", "-r", "16000", "-c", "1", "-b", "16", pause.string() + ".part.wav",
                         "trim", "0", std::to_string(kPauseSeconds)});
        fs::rename(pause.string() + ".part.wav", pause);
    }
    std::vector<std::string> pieces;
    std::string text;
    double planned = 0.0;
    // The length is tested before each paragraph and no paragraph is cut, so the talk can run past
    // its target: at 590 of 600 planned seconds, one more pause and a 30-second paragraph bring it
    // to 622.5. At kMaxParagraphs the loop stops even if the talk is still short, which keeps it
    // within the texts cache_key has hashed.
    for (std::size_t index = 0; planned < minutes * 60.0 && index < kMaxParagraphs; ++index) {
        // A pause goes before every paragraph but the first, so the talk neither starts nor ends
        // with one: five paragraphs have four pauses.
        if (!pieces.empty()) {
            pieces.push_back(pause.string());
            planned += kPauseSeconds;
        }
        const fs::path piece = paragraph_wav(cache, index);
        pieces.push_back(piece.string());
        planned += wav_seconds(piece);
        text += paragraph(index).text + "\n";  // one paragraph a line
        ++talk.paragraphs;
    }
    const fs::path joined = cache / ("talk-" + talk.name + "-espeak.wav");
    auto arguments = pieces;
    arguments.push_back(joined.string());
    run_tool(sox(), arguments);
    const fs::path aac = cache / ("talk-" + talk.name + ".m4a");
    run_tool(ffmpeg(), {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                        joined.string(), "-c:a", "aac", "-b:a", "96k", aac.string()});
    fs::remove(joined);
    const fs::path decoded = talk.wav.string() + ".part.wav";
    run_tool(ffmpeg(), {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", aac.string(),
                        "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", decoded.string()});
    // The WAV takes its final name first and the text follows; the check at the top relies on the
    // text being the last file to appear.
    fs::rename(decoded, talk.wav);
    write_text(reference, text);
    talk.reference = text;
    // Measured on the decoded file, because `planned` adds up the pieces before encoding and AAC
    // can add a little padding.
    talk.seconds = wav_seconds(talk.wav);
    return talk;
}

}  // namespace clipwise::bench
