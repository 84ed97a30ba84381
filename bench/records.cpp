// Exports, project save and load for a three-hour transcript of 10,000 segments: the sizes the
// window meets when it autosaves or exports a long recording, recovers it after a crash, or
// fills the projects page from 500 saved projects. Prints milliseconds (best and median of
// several runs) and, where python3 is present, the same project written and read by python's
// json module as a peer.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <QStandardPaths>
#include <QString>

#include "core/base/atomic_file.h"
#include "core/base/json_io.h"
#include "core/base/platform.h"
#include "core/base/process_runner.h"
#include "core/base/transcript.h"
#include "core/content/content_settings.h"
#include "core/content/exporters.h"
#include "core/content/master_prompt.h"
#include "core/content/projects.h"

namespace {

using namespace clipwise;
using Clock = std::chrono::steady_clock;

// Builds one synthetic transcript and times the work done on it: exports, the master prompt, then
// saving, autosaving, recovering and loading a project. The timed lambdas hand their results back
// through captured variables, which later steps use for sizes, file paths and checks. The order in
// main matters: a save gives the file that is loaded later, the autosave comes before the
// recovery, and python_peer needs the finished figures as well as the saved file. The project
// files go under one temporary folder that is removed at the end. A wrong count prints a warning
// and leaves the exit code at 0.
constexpr int kRuns = 7;

struct Figure {
    double best_ms = 0;
    double median_ms = 0;
};

// Runs the work kRuns times in full, so it must be repeatable; a variable it captures by reference
// keeps the value of the last run. Nothing is caught here, so an exception from the work ends the
// measurement.
Figure measure(const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With seven sorted times the index is 7 / 2 = 3, the fourth smallest and so the true median.
    // kRuns must stay at least 1, since front() needs an element; an even count would give the
    // upper of the two middle values.
    return {times.front(), times[times.size() / 2]};
}

// A byte count of zero means that no size belongs to the figure, and the column is left out.
void print(const std::string& what, const Figure& figure, std::size_t bytes = 0) {
    std::printf("%-34s best %8.2f ms   median %8.2f ms", what.c_str(), figure.best_ms,
                figure.median_ms);
    if (bytes) {
        std::printf("   %9zu bytes", bytes);
    }
    std::printf("\n");
}

// 10,000 segments over three hours, two speakers, texts of 8 to 24 words with some
// non-ASCII, commas and quotes, as a transcription of a long interview gives them.
Transcript long_transcript(int count = 10000) {
    static const char* words[] = {"the",    "Grüße",   "model",   "we",      "talk",   "about",
                                  "really", "München", "quickly", "\"yes\"", "data,",  "und",
                                  "你好",   "clip",    "people",  "never",   "think",  "video",
                                  "today",  "ça",      "going",   "right",   "Straße", "okay"};
    // The fixed seed, with plain remainders instead of a library distribution, gives the same
    // texts on every run, so figures from different runs compare like with like. Adding or moving
    // a call to random() changes the texts that follow.
    std::mt19937 random(42);
    Transcript t;
    t.meta.source = "/home/ana/Videos/Long interview – Folge 12.mp4";
    t.meta.language = "German";
    t.meta.duration = 3 * 3600.0;
    t.meta.model = "small (cuda, float16)";
    t.meta.quality = "Balanced";
    t.meta.diarization = true;
    t.meta.title = "Long interview";
    // The duration stays at three hours whatever the count is: 10,000 segments start 1.08 s apart,
    // 300 segments start 36 s apart.
    const double step = t.meta.duration / count;
    for (int i = 0; i < count; ++i) {
        std::string text;
        // The remainder is 0 to 16, so a segment has 8 to 24 words.
        const int length = 8 + static_cast<int>(random() % 17);
        for (int w = 0; w < length; ++w) {
            text += (w ? " " : "") + std::string(words[random() % std::size(words)]);
        }
        // A segment fills 93% of its step and leaves a short pause: at 1.08 s a step, segment 1
        // runs from 1.08 to about 2.08 s and segment 2 starts at 2.16 s. Of every seven segments
        // the first four go to Speaker 1 and the next three to Speaker 2.
        t.segments.push_back({i * step, i * step + step * 0.93, text,
                              std::string(i % 7 < 4 ? "Speaker 1" : "Speaker 2")});
    }
    return t;
}

std::optional<std::filesystem::path> find_python() {
    const QString found = QStandardPaths::findExecutable("python3");
    if (found.isEmpty()) {
        return std::nullopt;
    }
    return platform::to_path(found);
}

// python's json module writing (indent 2, non-ASCII kept, flushed, renamed) and reading the
// same project file, timed inside python.
void python_peer(const std::filesystem::path& project_file, const Figure& ours_save,
                 const Figure& ours_load, const Figure& ours_recover) {
    const auto python = find_python();
    if (!python) {
        std::printf("peer: python3 not found, no ratio\n");
        return;
    }
    // The script times itself, so the interpreter's start and its first read of the file stay
    // outside the figures. It writes to names derived from the project's path and removes its
    // result at the end, leaving the project file as it was.
    const char* script = R"(
import json, os, sys, time
path = sys.argv[1]
with open(path, encoding="utf-8") as f:
    data = json.load(f)
def save():
    tmp = path + ".peer.tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=2, ensure_ascii=False)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path + ".peer")
def load():
    with open(path, encoding="utf-8") as f:
        json.load(f)
for name, work in (("save", save), ("load", load)):
    times = []
    for _ in range(int(sys.argv[2])):
        start = time.perf_counter()
        work()
        times.append((time.perf_counter() - start) * 1000)
    times.sort()
    print(name, times[0], times[len(times) // 2])
os.remove(path + ".peer")
)";
    process::ProcessOptions options;
    options.program = *python;
    // After -c the script sees the project path as sys.argv[1] and the run count as sys.argv[2],
    // so both sides take their best and median from equally many runs.
    options.arguments = {"-c", script, project_file.string(), std::to_string(kRuns)};
    const auto result = process::run_process(options);
    if (!result.succeeded()) {
        std::printf("peer: python3 failed: %s\n", result.stderr_text.c_str());
        return;
    }
    // Room for the seven characters that %7s may store and the closing null; the two must change
    // together.
    char name[8];
    double best = 0;
    double median = 0;
    const char* text = result.stdout_text.c_str();
    int consumed = 0;
    // Reads one line a pass, a name and two times. %n stores how far the scan got but does not
    // count towards the result, hence 3. At the end of the output the scan no longer gives 3 and
    // the loop stops.
    while (std::sscanf(text, "%7s %lf %lf\n%n", name, &best, &median, &consumed) == 3) {
        const bool save = std::string(name) == "save";
        const Figure& ours = save ? ours_save : ours_load;
        print(std::string("peer python json ") + name, {best, median});
        // Below 1 means that this program is faster: 40 ms against 80 ms prints 0.50.
        std::printf("%-34s %.2f (ours / python, medians)\n", "  ratio", ours.median_ms / median);
        // The script has no recovery of its own, so recover is set against python's load as well.
        if (!save) {
            std::printf("%-34s %.2f (recover / python, medians)\n", "  ratio",
                        ours_recover.median_ms / median);
        }
        text += consumed;
    }
}

}  // namespace

int main() {
    const Transcript transcript = long_transcript();
    std::printf("transcript: %zu segments, %.0f s, %zu words\n", transcript.segments.size(),
                transcript.duration(), transcript.word_count());

    json::Json provenance = json::Json::object();
    provenance["ai_generated"] = true;
    provenance["ai_model"] = "Qwen3-4B";
    provenance["human_review_required"] = true;
    std::printf("\nexports (target: each under 50 ms)\n");
    for (const auto& format : content::EXPORTERS) {
        std::size_t bytes = 0;
        // Measured in a statement of its own, so that bytes is filled before print receives it.
        const Figure figure = measure(
            [&] { bytes = content::export_as(format.name, transcript, provenance).size(); });
        print(std::string(format.name), figure, bytes);
    }
    std::size_t prompt_bytes = 0;
    print("master prompt", measure([&] {
              prompt_bytes =
                  content::build_master_prompt(transcript, content::ContentSettings{}).size();
          }),
          prompt_bytes);

    // A project as the window keeps it: the transcript, a few revisions, the prompt.
    content::Project project;
    project.name = "Long interview";
    project.set_transcript(transcript);
    for (int i = 0; i < 3; ++i) {
        project.set_transcript(transcript, /*keep_revision=*/true);
    }
    project.prompt_settings = content::ContentSettings{}.to_dict();
    project.generated_prompt = content::build_master_prompt(transcript, content::ContentSettings{});

    // The random suffix keeps the files of separate runs apart.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("clipwise-bench-" + std::to_string(std::random_device{}()));
    std::printf(
        "\nproject with the transcript and 3 revisions (target: autosave, recovery and load "
        "under 100 ms, load no slower than python's json)\n");
    std::filesystem::path file;
    std::size_t bytes = 0;
    print("serialise (to_text)", measure([&] { bytes = project.to_text().size(); }), bytes);
    const Figure save = measure([&] { file = content::save_project(project, folder); });
    print("save_project (atomic, flushed)", save, std::filesystem::file_size(file));
    print("autosave", measure([&] { content::autosave(project, folder); }));
    std::size_t segments = 0;
    // Needs the autosave above to have filled the slot, because the result is dereferenced at
    // once. Here segments holds the number of revisions, which should be the three added earlier;
    // the load below reuses it for the segment count.
    const Figure recover =
        measure([&] { segments = content::recover(folder)->transcript_revisions.size(); });
    print("recover (the autosave slot)", recover);
    if (segments != 3) {
        std::printf("warning: recovered %zu revisions\n", segments);
    }
    // get_transcript is inside the time, so the figure covers reaching a usable transcript and not
    // just reading the file.
    const Figure load =
        measure([&] { segments = content::load_project(file).get_transcript().segments.size(); });
    print("load_project + get_transcript", load);
    if (segments != transcript.segments.size()) {
        std::printf("warning: loaded %zu segments\n", segments);
    }

    // The same project with only the transcript, as most projects are.
    content::Project plain;
    plain.set_transcript(transcript);
    std::filesystem::path plain_file;
    const Figure plain_save = measure([&] { plain_file = content::save_project(plain, folder); });
    print("save_project, transcript only", plain_save, std::filesystem::file_size(plain_file));
    print("load_project, transcript only", measure([&] { content::load_project(plain_file); }));

    std::printf("\n");
    python_peer(file, save, load, recover);

    // The projects page: 500 saved projects of 20-minute recordings (300 segments each), some
    // of them broken files that the list skips.
    const auto shelf = folder / "shelf";
    const Transcript short_one = long_transcript(300);
    std::size_t shelf_bytes = 0;
    for (int i = 0; i < 500; ++i) {
        content::Project saved;
        saved.name = "Episode " + std::to_string(i);
        saved.set_transcript(short_one);
        const auto path = content::save_project(saved, shelf);
        // Hits 7, 57 and so on up to 457, ten files in all. Half of the JSON text lacks its
        // closing braces and cannot be parsed.
        if (i % 50 == 7) {
            const auto text = json::read_text_file(path).value();
            write_file_atomic(path, text.substr(0, text.size() / 2));
        }
        // Taken after the cut, so a broken file counts with its halved size.
        shelf_bytes += std::filesystem::file_size(path);
    }
    std::size_t listed = 0;
    std::printf("\nprojects page (target: under 100 ms)\n");
    print("list_projects, 500 files",
          measure([&] { listed = content::list_projects(shelf).size(); }), shelf_bytes);
    // 500 saved less the 10 cut files leaves 490.
    if (listed != 490) {
        std::printf("warning: listed %zu projects\n", listed);
    }

    // With an error code the removal reports a failure there instead of throwing, so leftover
    // files do not turn a finished run into a failed one.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
