// Long recordings: a 10-minute and a 60-minute talk (espeak-ng prose paragraphs with 2.5 s
// pauses, encoded to AAC in an .m4a file and decoded back to a 16 kHz WAV, as a real recording
// reaches the engine) through our engine with its default batch size and with batch size 1
// (one window after another), and through the faster-whisper Python package, sequential
// (WhisperModel.transcribe) and batched (BatchedInferencePipeline, batch size 8), the batched
// one also with word timings, as our engine times words by default. All use the
// same tiny.en model folder, int8 on the CPU, beam size 5, the voice-activity filter and the same
// thread count. Each run is a fresh process, so peak memory is its own. Prints per engine wall
// time, real-time factor, time to the first segment, word error rate, peak resident memory,
// segment count and median segment length, then the ratios against the peers and the load
// average before and after. A third run transcribes a 3-hour file (the 60-minute talk three
// times) with our engine only and prints its peak memory against the 10-minute talk's.
//
// The generated audio is kept under the build folder (bench-cache/), keyed by a hash of the
// texts, so a second run starts at once. The peer is installed on first use by
// scripts/bench-peers.
//
// Usage: bench_long_transcription [--only 10|60|180] [--skip-peers] [--batch-size N]
//   --batch-size sets our batched run's batch size (default: the engine's); the peer stays at 8.
//   CLIPWISE_BENCH_WORD_TIMINGS=0 runs our engine without word timings (it still times the
//   words when it decodes in batches, since they make its segments; it only drops them).

#include <sys/resource.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/process_runner.h"
#include "core/media/media_tools.h"
#include "core/speech/voice_activity.h"
#include "core/speech/whisper_engine.h"
#include "test_support/speech_fixture.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace clipwise;
using Clock = std::chrono::steady_clock;

const fs::path kModelDir = CLIPWISE_BENCH_WHISPER_MODEL_DIR;
const fs::path kSourceDir = CLIPWISE_BENCH_SOURCE_DIR;
const fs::path kCacheRoot = fs::path(CLIPWISE_BENCH_BINARY_DIR) / "bench-cache" / "long-talks";

constexpr double kPauseSeconds = 2.5;
constexpr int kPeerBatchSize = 8;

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
const std::vector<std::pair<std::string, std::string>> kSwaps = {
    {"small", "little"},     {"big", "large"},     {"hard", "difficult"},
    {"wonderful", "lovely"}, {"began", "started"}, {"happy", "glad"},
};
const int kPaces[] = {150, 160, 145, 155, 140};

struct Paragraph {
    std::string text;
    int words_per_minute = 150;
};

Paragraph paragraph(std::size_t index) {
    const std::size_t round = index / kParagraphs.size();
    const auto& sentences = kParagraphs[index % kParagraphs.size()];
    std::string text;
    if (round > 0) {
        text = kReturns[(index + round) % kReturns.size()];
    }
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        text += (text.empty() ? "" : " ") + sentences[(i + round) % sentences.size()];
    }
    if (round % 2 == 1) {
        QString swapped = QString::fromStdString(text);
        for (const auto& [from, to] : kSwaps) {
            swapped.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(from.c_str())),
                            QString::fromStdString(to));
        }
        text = swapped.toStdString();
    }
    return {text, kPaces[round % std::size(kPaces)]};
}

// Enough paragraphs for three hours; the talks take the first ones that fill their length.
constexpr std::size_t kMaxParagraphs = 400;

std::string cache_key() {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayLiteral("aac 96k, 16 kHz mono, pause 2.5 s\n"));
    for (std::size_t i = 0; i < kMaxParagraphs; ++i) {
        const Paragraph p = paragraph(i);
        hash.addData(
            QByteArray::fromStdString(std::to_string(p.words_per_minute) + " " + p.text + "\n"));
    }
    return hash.result().toHex().left(16).toStdString();
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One thread per core unless CLIPWISE_BENCH_THREADS says otherwise (for every engine).
unsigned threads() {
    if (const char* value = std::getenv("CLIPWISE_BENCH_THREADS"); value && std::atoi(value) > 0) {
        return static_cast<unsigned>(std::atoi(value));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds of sound in a PCM WAV file, from its format and data chunks.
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
            std::memcpy(&bytes_per_second, format + 8, 4);
            in.seekg(size - 16 + (size & 1), std::ios::cur);
        } else if (std::memcmp(header, "data", 4) == 0) {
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
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        if (fs::exists(fs::path(dir) / "sox")) {
            return fs::path(dir) / "sox";
        }
    }
    throw std::runtime_error("sox is not installed");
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
    std::ofstream(part, std::ios::binary) << text;
    fs::rename(part, path);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Talk {
    std::string name;  // "10", "60", "180" (minutes)
    fs::path wav;      // 16 kHz, decoded from the AAC file
    std::string reference;
    double seconds = 0.0;
    std::size_t paragraphs = 0;
};

// The spoken paragraph `index` as a 16 kHz WAV in the cache.
fs::path paragraph_wav(const fs::path& cache, std::size_t index) {
    const fs::path wav = cache / ("paragraph-" + std::to_string(index) + ".wav");
    if (!fs::exists(wav)) {
        test_support::TempDir scratch;
        const Paragraph p = paragraph(index);
        const fs::path made =
            test_support::synthesize_speech(scratch.path(), "p", {{p.text, 0}}, p.words_per_minute);
        fs::copy_file(made, wav.string() + ".part", fs::copy_options::overwrite_existing);
        fs::rename(wav.string() + ".part", wav);
    }
    return wav;
}

// A talk of at least `minutes`: paragraphs and pauses, through AAC and back to 16 kHz.
Talk make_talk(const fs::path& cache, int minutes) {
    Talk talk;
    talk.name = std::to_string(minutes);
    talk.wav = cache / ("talk-" + talk.name + ".wav");
    const fs::path reference = cache / ("talk-" + talk.name + ".txt");
    if (fs::exists(talk.wav) && fs::exists(reference)) {
        talk.reference = read_text(reference);
        talk.paragraphs = static_cast<std::size_t>(
            std::count(talk.reference.begin(), talk.reference.end(), '\n'));
        talk.seconds = wav_seconds(talk.wav);
        return talk;
    }
    const fs::path pause = cache / "pause.wav";
    if (!fs::exists(pause)) {
        run_tool(sox(), {"-n", "-r", "16000", "-c", "1", "-b", "16", pause.string() + ".part.wav",
                         "trim", "0", std::to_string(kPauseSeconds)});
        fs::rename(pause.string() + ".part.wav", pause);
    }
    std::vector<std::string> pieces;
    std::string text;
    double planned = 0.0;
    for (std::size_t index = 0; planned < minutes * 60.0 && index < kMaxParagraphs; ++index) {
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
    fs::rename(decoded, talk.wav);
    write_text(reference, text);
    talk.reference = text;
    talk.seconds = wav_seconds(talk.wav);
    return talk;
}

// Three hours for the memory run: the 60-minute talk's WAV three times over.
Talk make_three_hours(const fs::path& cache, const Talk& hour) {
    Talk talk;
    talk.name = "180";
    talk.wav = cache / "talk-180.wav";
    if (!fs::exists(talk.wav)) {
        const fs::path part = talk.wav.string() + ".part.wav";
        run_tool(sox(), {hour.wav.string(), hour.wav.string(), hour.wav.string(), part.string()});
        fs::rename(part, talk.wav);
    }
    talk.reference = hour.reference + hour.reference + hour.reference;
    talk.paragraphs = 3 * hour.paragraphs;
    talk.seconds = wav_seconds(talk.wav);
    return talk;
}

// ---------------------------------------------------------------------------------------------
// The runs.

// Child mode: one run of our engine; prints "key value" lines and the text last.
int run_ours(const fs::path& wav, int batch_size) {
    const auto start = Clock::now();
    speech::WhisperLoadOptions load;
    load.model_dir = kModelDir;
    load.device = "cpu";
    load.compute_type = "int8";
    load.cpu_threads = static_cast<int>(threads());
    load.vad_weights = speech::default_voice_activity_weights();
    const auto engine = speech::load_whisper_engine(load);
    const double load_s = seconds_since(start);
    speech::WhisperTranscribeOptions options;
    options.beam_size = 5;
    options.vad_filter = true;
    if (batch_size > 0) {
        options.batch_size = batch_size;
    }
    // CLIPWISE_BENCH_WORD_TIMINGS=0: segments without their words.
    if (const char* words = std::getenv("CLIPWISE_BENCH_WORD_TIMINGS"); words && words[0] == '0') {
        options.word_timestamps = false;
    }
    const auto stream = engine->transcribe(wav, options);
    double first_s = -1;
    std::string text;
    std::vector<double> lengths;
    while (const auto segment = stream->next()) {
        if (first_s < 0) {
            first_s = seconds_since(start);
        }
        text += segment->text + " ";
        lengths.push_back(segment->end - segment->start);
    }
    const double wall_s = seconds_since(start);
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    std::printf(
        "batch %d\nload_s %.3f\nfirst_s %.3f\nwall_s %.3f\nrss_kib %ld\nvad %d\nsegments %zu\n"
        "median_len_s %.3f\ntext %s\n",
        options.batch_size, load_s, first_s, wall_s, peak_rss_kib(),
        stream->info().vad_applied ? 1 : 0, lengths.size(), median(lengths), text.c_str());
    return 0;
}

const char* kPeerScript = R"(
import resource, statistics, sys, time
start = time.perf_counter()
from faster_whisper import BatchedInferencePipeline, WhisperModel
imported = time.perf_counter()
model_dir, wav, threads, mode, batch = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
model = WhisperModel(model_dir, device="cpu", compute_type="int8", cpu_threads=threads)
load = time.perf_counter() - imported
if mode.startswith("batched"):
    segments, info = BatchedInferencePipeline(model=model).transcribe(
        wav, beam_size=5, vad_filter=True, batch_size=batch,
        word_timestamps=mode == "batched-words")
else:
    segments, info = model.transcribe(wav, beam_size=5, vad_filter=True)
first = -1.0
texts = []
lengths = []
for segment in segments:
    if first < 0:
        first = time.perf_counter() - imported
    texts.append(segment.text)
    lengths.append(segment.end - segment.start)
wall = time.perf_counter() - imported
print("batch %d" % (batch if mode.startswith("batched") else 1))
print("import_s %.3f" % (imported - start))
print("load_s %.3f" % load)
print("first_s %.3f" % first)
print("wall_s %.3f" % wall)
print("rss_kib %d" % resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
print("vad 1")
print("segments %d" % len(lengths))
print("median_len_s %.3f" % (statistics.median_high(lengths) if lengths else 0.0))
print("text " + " ".join(texts).replace("\n", " ").replace("\r", " "))
)";

struct Run {
    std::string label;
    double wall_s = 0;  // model load + transcription, inside the process
    double first_s = 0;
    double load_s = 0;
    long rss_kib = 0;
    bool vad = false;
    double wer = 1;
    long segments = 0;
    double median_len_s = 0;
};

std::optional<Run> run_child(const std::string& label, const std::string& program,
                             const std::vector<std::string>& args, const Talk& talk) {
    std::printf("  running %s ...\n", label.c_str());
    std::fflush(stdout);
    process::ProcessOptions options;
    options.program = program;
    options.arguments = args;
    options.stdout_limit.max_bytes = 64 * 1024 * 1024;
    const auto result = process::run_process(options);
    if (!result.succeeded()) {
        std::printf("  %s failed: %s %s\n", label.c_str(), result.start_error.c_str(),
                    result.stderr_text.c_str());
        return std::nullopt;
    }
    std::map<std::string, std::string> values;
    std::istringstream lines(result.stdout_text);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space != std::string::npos) {
            values[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    Run run;
    run.label = label;
    run.wall_s = std::atof(values["wall_s"].c_str());
    run.first_s = std::atof(values["first_s"].c_str());
    run.load_s = std::atof(values["load_s"].c_str());
    run.rss_kib = std::atol(values["rss_kib"].c_str());
    run.vad = values["vad"] == "1";
    run.segments = std::atol(values["segments"].c_str());
    run.median_len_s = std::atof(values["median_len_s"].c_str());
    run.wer = test_support::word_error_rate(talk.reference, values["text"]);
    return run;
}

std::optional<std::string> peer_python() {
    process::ProcessOptions options;
    options.program = (kSourceDir / "scripts" / "bench-peers").string();
    const auto result = process::run_process(options);
    if (!result.succeeded()) {
        std::printf("could not install the faster-whisper peer: %s\n", result.stderr_text.c_str());
        return std::nullopt;
    }
    std::string path = result.stdout_text;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) {
        path.pop_back();
    }
    return path;
}

struct Settings {
    std::optional<int> only;
    bool skip_peers = false;
    int batch_size = 0;  // 0: the engine's default
};

std::string ours_label(int batch_size) {
    return "ours (batch " +
           std::to_string(batch_size > 0 ? batch_size
                                         : speech::WhisperTranscribeOptions{}.batch_size) +
           ")";
}

std::optional<Run> run_ours_child(const std::string& self, const Talk& talk, int batch_size) {
    return run_child(ours_label(batch_size), self,
                     {"--ours", talk.wav.string(), std::to_string(batch_size)}, talk);
}

void print_run(const Run& run, double audio_s) {
    std::printf("%-34s %8.1f %7.4f %8.2f %6.1f %10.1f %8ld %8.2f%s\n", run.label.c_str(),
                run.wall_s, run.wall_s / audio_s, run.first_s, 100 * run.wer, run.rss_kib / 1024.0,
                run.segments, run.median_len_s,
                run.vad ? "" : "  (voice-activity filter NOT applied)");
}

// The engines on one talk; returns our batched run (for the memory comparison).
std::optional<Run> compare_on(const Talk& talk, const std::string& self,
                              const std::optional<std::string>& python, const Settings& settings) {
    std::printf("\n%s-minute talk: %.1f s of audio, %zu paragraphs, %zu words, %s\n",
                talk.name.c_str(), talk.seconds, talk.paragraphs,
                test_support::normalized_words(talk.reference).size(), talk.wav.string().c_str());
    std::fflush(stdout);
    const auto ours = run_ours_child(self, talk, settings.batch_size);
    const auto ours_sequential = run_ours_child(self, talk, 1);
    std::optional<Run> peer_sequential, peer_batched, peer_batched_words;
    if (python) {
        const auto peer = [&](const char* mode, const std::string& label) {
            return run_child(label, *python,
                             {"-c", kPeerScript, kModelDir.string(), talk.wav.string(),
                              std::to_string(threads()), mode, std::to_string(kPeerBatchSize)},
                             talk);
        };
        peer_sequential = peer("sequential", "faster-whisper sequential");
        const std::string batched = "faster-whisper batched (" + std::to_string(kPeerBatchSize);
        peer_batched = peer("batched", batched + ")");
        // Our engine times the words by default; so can the peer, at a cost.
        peer_batched_words = peer("batched-words", batched + ", words)");
    }
    std::printf("%-34s %8s %7s %8s %6s %10s %8s %8s\n", "engine", "wall s", "RTF", "first s",
                "WER %", "peak MiB", "segments", "median s");
    const std::optional<Run>* runs[] = {&ours, &ours_sequential, &peer_sequential, &peer_batched,
                                        &peer_batched_words};
    for (const auto* run : runs) {
        if (*run) {
            print_run(**run, talk.seconds);
        }
    }
    if (ours && peer_batched) {
        std::printf("ours / batched peer, wall: %.2f\n", ours->wall_s / peer_batched->wall_s);
        std::printf("ours / batched peer, peak memory: %.2f\n",
                    static_cast<double>(ours->rss_kib) / peer_batched->rss_kib);
    }
    if (ours && peer_batched_words) {
        std::printf("ours / batched peer with word timings, wall: %.2f\n",
                    ours->wall_s / peer_batched_words->wall_s);
    }
    if (ours && peer_sequential) {
        std::printf("first segment, ours vs sequential peer: %.2f s vs %.2f s (ratio %.2f)\n",
                    ours->first_s, peer_sequential->first_s,
                    ours->first_s / peer_sequential->first_s);
        std::printf("WER, ours minus sequential peer: %+.1f points\n",
                    100 * (ours->wer - peer_sequential->wer));
    }
    if (ours && ours_sequential) {
        std::printf("ours batched / ours sequential, wall: %.2f\n",
                    ours->wall_s / ours_sequential->wall_s);
    }
    return ours;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_long_transcription [--only 10|60|180] [--skip-peers] "
                 "[--batch-size N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--ours") {
        try {
            return run_ours(argv[2], std::atoi(argv[3]));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--skip-peers") {
            settings.skip_peers = true;
        } else if (argument == "--only" && i + 1 < argc) {
            settings.only = std::atoi(argv[++i]);
            if (*settings.only != 10 && *settings.only != 60 && *settings.only != 180) {
                return usage();
            }
        } else if (argument == "--batch-size" && i + 1 < argc) {
            settings.batch_size = std::atoi(argv[++i]);
            if (settings.batch_size < 1) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    const auto wants = [&](int minutes) { return !settings.only || *settings.only == minutes; };

    try {
        const std::string self = fs::absolute(argv[0]).string();
        const fs::path cache = kCacheRoot / cache_key();
        fs::create_directories(cache);
        const std::string start_load = load_average();
        std::printf(
            "model %s; beam 5, VAD on, int8, %u threads; our runs with word timings (as the "
            "program runs), the peers without (their default) unless marked \"words\"\naudio "
            "cache %s\nload average at start: %s\n",
            kModelDir.string().c_str(), threads(), cache.string().c_str(), start_load.c_str());
        std::optional<std::string> python;
        if (!settings.skip_peers && (wants(10) || wants(60))) {
            python = peer_python();
        }

        std::optional<Talk> ten;
        std::optional<Run> ours_ten;
        if (wants(10)) {
            ten = make_talk(cache, 10);
            ours_ten = compare_on(*ten, self, python, settings);
        }
        if (wants(60) || wants(180)) {
            const Talk hour = make_talk(cache, 60);
            if (wants(60)) {
                compare_on(hour, self, python, settings);
            }
            if (wants(180)) {
                const Talk three = make_three_hours(cache, hour);
                if (!ours_ten) {
                    std::printf("\n10-minute talk, ours only (the memory reference)\n");
                    ten = make_talk(cache, 10);
                    ours_ten = run_ours_child(self, *ten, settings.batch_size);
                }
                std::printf("\n3-hour file (memory run, ours only): %.1f s of audio\n",
                            three.seconds);
                if (const auto run = run_ours_child(self, three, settings.batch_size)) {
                    std::printf("%-34s %8s %7s %8s %6s %10s %8s %8s\n", "engine", "wall s", "RTF",
                                "first s", "WER %", "peak MiB", "segments", "median s");
                    print_run(*run, three.seconds);
                    if (ours_ten) {
                        std::printf(
                            "peak memory, 3 hours / 10 minutes: %.1f MiB / %.1f MiB = %.2f "
                            "(target: at most 1.3)\n",
                            run->rss_kib / 1024.0, ours_ten->rss_kib / 1024.0,
                            static_cast<double>(run->rss_kib) / ours_ten->rss_kib);
                    }
                }
            }
        }
        std::printf("\nload average at start: %s; at end: %s\n", start_load.c_str(),
                    load_average().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_long_transcription: %s\n", error.what());
        return 1;
    }
    return 0;
}
