#include "cli/clip_command.h"

#include <QRegularExpression>
#include <QString>

#include <filesystem>
#include <optional>

#include "cli/arguments.h"
#include "core/base/file_writing.h"
#include "core/base/json_io.h"
#include "core/base/path_text.h"
#include "core/base/platform.h"
#include "core/base/settings.h"
#include "core/base/temp_runs.h"
#include "core/base/text.h"
#include "core/base/timecode.h"
#include "core/clips/clip_errors.h"
#include "core/clips/clip_renderer.h"
#include "core/generation/output_records.h"
#include "core/media/audio_extraction.h"

namespace clipwise::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: clipwise clip TRANSCRIPT.json --from TIME --to TIME [--media FILE]\n"
    "                     [--frame 9:16|1:1|16:9] [--fit crop|blur] [--style NAME]\n"
    "                     [--speakers show|hide] [--output FILE.mp4]\n"
    "       clipwise clip TRANSCRIPT.json --ideas GENERATION.json [--media FILE] [...]\n"
    "                     [--output FOLDER]\n"
    "Renders an MP4 clip (H.264 and AAC) with captions timed word by word. TIME is\n"
    "HH:MM:SS[.mmm], MM:SS or seconds; the clip is widened to whole words. --ideas renders\n"
    "every clip idea of a generation (the JSON that `clipwise generate` writes). --media\n"
    "defaults to the recording the transcript names. The default frame is 9:16, the default\n"
    "fit crop (blur: the whole picture over a blurred copy). Styles: Bold (default), Boxed,\n"
    "Minimal and the presets saved under \"clip_styles\" in the settings. Without --output a\n"
    "clip goes into the current folder, named after the recording and its times; the path of\n"
    "each finished clip is printed.\n";

struct Options {
    std::string transcript;
    std::optional<double> from;
    std::optional<double> to;
    std::optional<std::string> ideas;
    std::optional<std::string> media;
    clips::ClipFrame frame = clips::ClipFrame::Vertical;
    clips::FitMode fit = clips::FitMode::Crop;
    std::optional<std::string> style_name;
    std::optional<bool> show_speakers;
    clips::ClipStyle style;
    std::optional<std::string> output;
    bool help = false;
};

// "HH:MM:SS[.mmm]", "MM:SS[.mmm]" or plain seconds; anything else is wrong usage.
double clip_time(const std::string& given, const char* option) {
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*(\d+:)?(\d{1,2}:)?\d+([.,]\d{1,3})?\s*$)"));
    if (!form.match(QString::fromStdString(given)).hasMatch()) {
        throw UsageError(std::string(option) + " takes a time as HH:MM:SS[.mmm], not " + given);
    }
    return timecode::parse_timestamp(given);
}

std::vector<std::string> style_names(const std::vector<clips::ClipStyle>& user) {
    std::vector<std::string> names;
    for (const auto* list : {&clips::builtin_clip_styles(), &user}) {
        for (const auto& style : *list) {
            names.push_back(style.name);
        }
    }
    return names;
}

clips::ClipStyle chosen_style(const Options& options) {
    clips::ClipStyle style = clips::builtin_clip_styles().front();
    if (options.style_name) {
        const auto user = clips::user_clip_styles(settings::get_setting("clip_styles"));
        const auto found = clips::find_clip_style(*options.style_name, user);
        if (!found) {
            throw UsageError("unknown style " + *options.style_name +
                             " (one of: " + text::join(style_names(user), ", ") + ")");
        }
        style = *found;
    }
    if (options.show_speakers) {
        style.show_speakers = *options.show_speakers;
    }
    return style;
}

Options parse(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (auto from = option_value(arguments, i, "--from")) {
            options.from = clip_time(*from, "--from");
        } else if (auto to = option_value(arguments, i, "--to")) {
            options.to = clip_time(*to, "--to");
        } else if (auto ideas = option_value(arguments, i, "--ideas")) {
            options.ideas = *ideas;
        } else if (auto media = option_value(arguments, i, "--media")) {
            options.media = *media;
        } else if (auto frame = option_value(arguments, i, "--frame")) {
            const auto parsed = clips::parse_clip_frame(*frame);
            if (!parsed) {
                throw UsageError("--frame takes 9:16, 1:1 or 16:9");
            }
            options.frame = *parsed;
        } else if (auto fit = option_value(arguments, i, "--fit")) {
            if (*fit != "crop" && *fit != "blur") {
                throw UsageError("--fit takes crop or blur");
            }
            options.fit = *fit == "crop" ? clips::FitMode::Crop : clips::FitMode::Blur;
        } else if (auto style = option_value(arguments, i, "--style")) {
            options.style_name = *style;
        } else if (auto speakers = option_value(arguments, i, "--speakers")) {
            if (*speakers != "show" && *speakers != "hide") {
                throw UsageError("--speakers takes show or hide");
            }
            options.show_speakers = *speakers == "show";
        } else if (auto output = option_value(arguments, i, "--output")) {
            if (output->empty()) {
                throw UsageError("--output needs a file name");
            }
            options.output = *output;
        } else if (argument.starts_with("-")) {
            throw UsageError("unknown option " + argument);
        } else if (options.transcript.empty()) {
            options.transcript = argument;
        } else {
            throw UsageError("only one transcript can be used at a time");
        }
    }
    if (options.help) {
        return options;
    }
    if (options.transcript.empty()) {
        throw UsageError("no transcript given");
    }
    if (options.ideas && (options.from || options.to)) {
        throw UsageError("--ideas takes the times from the generation; leave out --from and --to");
    }
    if (!options.ideas && (!options.from || !options.to)) {
        throw UsageError("give --from and --to, or --ideas");
    }
    if (options.from && options.to && *options.to <= *options.from) {
        throw UsageError("--to must come after --from");
    }
    options.style = chosen_style(options);
    return options;
}

// The recording: --media, else the file the transcript was made from.
fs::path recording(const Options& options, const Transcript& transcript) {
    if (options.media) {
        return paths::from_utf8(*options.media);
    }
    if (transcript.meta.source_type != "file" || text::trim(transcript.meta.source).empty()) {
        throw Error("The transcript " + options.transcript +
                    " does not name a recording on this computer. Give it with --media FILE.");
    }
    return paths::from_utf8(transcript.meta.source);
}

// One clip to make, with the file it goes to.
struct Job {
    double from = 0;
    double to = 0;
    std::string title;
    fs::path output;
};

std::vector<Job> ideas_jobs(const Options& options, const fs::path& media, const fs::path& folder) {
    const auto text = json::read_text_file(*options.ideas);
    const auto parsed = text ? json::parse(*text) : std::nullopt;
    if (!parsed || !parsed->is_object()) {
        throw Error("Could not read the generation " + *options.ideas +
                    ": it is missing or not a JSON object.");
    }
    const auto outputs = generation::GeneratedOutputs::from_dict(*parsed);
    if (outputs.shorts_ideas.empty()) {
        throw Error("The generation " + *options.ideas + " holds no clip ideas.");
    }
    std::vector<Job> jobs;
    int number = 0;
    for (const auto& idea : outputs.shorts_ideas) {
        ++number;
        char index[16];
        std::snprintf(index, sizeof index, "%02d", number);
        const std::string name = paths::to_utf8(media.stem()) + "-clip-" + index + "-" +
                                 text::slugify(text::first_code_points(idea.hook, 40), "idea") +
                                 ".mp4";
        jobs.push_back({timecode::parse_timestamp(idea.start), timecode::parse_timestamp(idea.end),
                        idea.hook, folder / paths::from_utf8(text::safe_filename(name))});
    }
    return jobs;
}

// Renders into a temporary file and copies it into `device` (a pipe, a terminal, the null
// device), which is written through and never replaced.
void render_into_device(clips::ClipRenderRequest request, const fs::path& device) {
    const temp_runs::RunFolder folder = temp_runs::RunFolder::create("clip");
    request.output = folder.path() / "clip.mp4";
    clips::render_clip(request);
    const auto bytes = json::read_text_file(request.output);
    if (!bytes) {
        throw Error("Could not read the rendered clip back.");
    }
    if (const auto failure = file_writing::write_into_existing(device, *bytes)) {
        throw Error("Could not write the clip to " + paths::to_utf8(device) + ": " + *failure);
    }
}

}  // namespace

int run_clip(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    return run_with_usage<Options>(
        "clip", kUsage, arguments, out, err, parse, [&](const Options& options) {
            const clips::ClipStyle& style = options.style;
            const Transcript transcript = read_transcript_file(options.transcript);
            const fs::path media = recording(options, transcript);
            // The recording's own length bounds the clips (0 when it cannot be measured; the
            // transcript's then serves).
            const double recording_end = media::probe_duration(media);
            check_output(options.output, {options.transcript, paths::to_utf8(media), options.ideas},
                         "the clip");

            std::vector<Job> jobs;
            if (options.ideas) {
                const fs::path folder =
                    options.output ? paths::from_utf8(*options.output) : fs::current_path();
                jobs = ideas_jobs(options, media, folder);
            } else {
                // No --output, or a folder: the clip goes in under a name from its times.
                const fs::path given =
                    options.output ? paths::from_utf8(*options.output) : fs::current_path();
                const fs::path output =
                    file_writing::entry_kind(given) == file_writing::EntryKind::Folder
                        ? given / paths::from_utf8(clips::clip_file_name(
                                      paths::to_utf8(media.stem()), *options.from, *options.to))
                        : given;
                jobs.push_back({*options.from, *options.to, transcript.meta.title, output});
            }

            int failed = 0;
            for (const auto& job : jobs) {
                const std::string name = paths::to_utf8(job.output.filename());
                try {
                    clips::ClipRenderRequest request;
                    request.media = media;
                    request.output = job.output;
                    request.fit = options.fit;
                    request.title = job.title;
                    request.plan = clips::plan_clip(transcript, job.from, job.to, options.frame,
                                                    style, recording_end);
                    int shown = -10;
                    request.progress = [&](const std::string&, std::int64_t percent, std::int64_t) {
                        // Every tenth is enough on a terminal.
                        if (percent / 10 > shown / 10 || (percent == 100 && shown != 100)) {
                            shown = static_cast<int>(percent);
                            err << "Rendering " << name << ": " << percent << "%\n";
                            err.flush();
                        }
                    };
                    if (file_writing::entry_kind(job.output) == file_writing::EntryKind::Other) {
                        render_into_device(request, job.output);
                    } else {
                        clips::render_clip(request);
                        if (!platform::standard_output_missing()) {
                            out << paths::to_utf8(job.output) << "\n";
                            out.flush();
                        }
                    }
                } catch (const clips::ClipCancelledError&) {
                    throw;
                } catch (const Error& error) {
                    // One idea that cannot be made does not cost the others.
                    if (jobs.size() == 1) {
                        throw;
                    }
                    ++failed;
                    err << "clipwise clip: " << name << ": " << error.what() << "\n";
                }
            }
            if (failed > 0) {
                throw Error(std::to_string(failed) + " of " + std::to_string(jobs.size()) +
                            " clips could not be made.");
            }
        });
}

}  // namespace clipwise::cli
