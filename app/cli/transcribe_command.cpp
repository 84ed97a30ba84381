#include "cli/transcribe_command.h"

#include <QString>
#include <filesystem>
#include <optional>

#include "cli/arguments.h"
#include "core/base/interrupts.h"
#include "core/base/temp_runs.h"
#include "core/base/text.h"
#include "core/content/exporters.h"
#include "core/media/online_import.h"
#include "core/speech/diarization_models.h"
#include "core/speech/transcription.h"
#include "core/speech/voice_library.h"
#include "core/speech/whisper_models.h"

namespace clipwise::cli {

namespace {

std::string usage() {
    return std::string(
               "usage: clipwise transcribe MEDIA [--quality Fast|Balanced|High Quality | --model "
               "DIR]\n"
               "                          [--language NAME] [--speakers off|basic|advanced]\n"
               "                          [--max-speakers N] [--batch-size N] [--threads N]\n"
               "                          [--format txt|md|json|srt|vtt|csv|llm-txt|llm-json]\n"
               "                          [--readable] [--no-speaker-labels] [--line-chars N]\n"
               "                          [--lines N] [--min-cue SECONDS] [--max-cue SECONDS]\n"
               "                          [--output FILE]\n"
               "                          [--diarization-models DIR] [--no-voice-library]\n"
               "                          [--name-speaker \"Speaker N=NAME\"]...\n"
               "MEDIA is an audio or video file or an online video address. --model takes any "
               "CTranslate2\n"
               "Whisper model folder. The default format is txt; without --output the export "
               "goes to\n"
               "standard output. --batch-size sets how many speech windows are decoded together "
               "(default:\n"
               "one per engine thread, at least 2); 1 decodes one window after another, each "
               "with the\n"
               "text before it as context. --threads sets the engine's CPU threads (default: the\n"
               "processors the program may use, at most 4).\n"
               "With --speakers advanced, speakers whose voice matches one saved in the voice "
               "library get\n"
               "its name; --no-voice-library turns that off. --name-speaker saves the voice of a "
               "speaker of\n"
               "this recording under NAME in the voice library and labels the speaker with it.\n"
               "--diarization-models takes an advanced-diarization model folder with its receipt "
               "instead\n"
               "of the installed one.\n") +
           SUBTITLE_OPTIONS_USAGE;
}

struct Options {
    std::string media;
    std::optional<speech::Quality> quality;
    std::optional<std::string> model_dir;
    std::string language = "Auto Detect";
    speech::SpeakerMode speakers = speech::SpeakerMode::Off;
    int max_speakers = 2;
    int batch_size = 0;  // 0: the engine's default
    int threads = 0;     // 0: the engine's automatic choice
    std::string format = "TXT";
    std::optional<std::string> output;
    SubtitleArguments subtitles;
    bool help = false;
    std::optional<std::string> diarization_models;
    bool voice_library = true;
    std::vector<std::pair<std::string, std::string>> names;  // "Speaker 1" -> "Diane"
};

// Accepts any mix of upper and lower case but returns the table's own spelling, so the rest of the
// program sees one form of each name. The names passed over are collected on the way for the error
// message.
std::string language_name(const std::string& given) {
    const QString wanted = QString::fromStdString(given);
    std::string names;
    for (const auto& language : speech::transcription_languages()) {
        if (QString::fromStdString(language.name).compare(wanted, Qt::CaseInsensitive) == 0) {
            return language.name;
        }
        // The separator goes before each name but the first: two languages A and B give "A, B".
        names += (names.empty() ? "" : ", ") + language.name;
    }
    throw UsageError("unknown language " + given + " (one of: " + names + ")");
}

speech::Quality quality_named(const std::string& given) {
    if (const auto quality = speech::parse_quality(given)) {
        return *quality;
    }
    throw UsageError("unknown quality " + given + " (one of: Fast, Balanced, High Quality)");
}

// A whole number of at least 1 for `option`.
int positive_count(const std::string& given, const char* option) {
    bool ok = false;
    // toInt clears `ok` for text that is not a whole number, such as "4x" or an empty string, and
    // for one too large for an int. "0" and "-3" parse but fail the second test, which keeps 0
    // free to mean the engine's own choice in Options.
    const int value = QString::fromStdString(given).toInt(&ok);
    if (!ok || value < 1) {
        throw UsageError(std::string(option) + " needs a whole number of at least 1");
    }
    return value;
}

Options parse(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (subtitle_option(arguments, i, options.subtitles)) {
            continue;
        } else if (auto quality = option_value(arguments, i, "--quality")) {
            options.quality = quality_named(*quality);
        } else if (auto model = option_value(arguments, i, "--model")) {
            if (model->empty()) {
                throw UsageError("--model needs a folder");
            }
            options.model_dir = *model;
        } else if (auto language = option_value(arguments, i, "--language")) {
            options.language = language_name(*language);
        } else if (auto speakers = option_value(arguments, i, "--speakers")) {
            const auto mode = speech::parse_speaker_mode(*speakers);
            if (!mode || *speakers != speech::to_string(*mode)) {
                throw UsageError("--speakers takes off, basic or advanced");
            }
            options.speakers = *mode;
        } else if (auto bound = option_value(arguments, i, "--max-speakers")) {
            options.max_speakers = positive_count(*bound, "--max-speakers");
        } else if (auto batch = option_value(arguments, i, "--batch-size")) {
            options.batch_size = positive_count(*batch, "--batch-size");
        } else if (auto threads = option_value(arguments, i, "--threads")) {
            options.threads = positive_count(*threads, "--threads");
        } else if (auto format = option_value(arguments, i, "--format")) {
            options.format = export_format(*format);
        } else if (auto output = option_value(arguments, i, "--output")) {
            if (output->empty()) {
                throw UsageError("--output needs a file name");
            }
            options.output = *output;
        } else if (argument == "--no-voice-library") {
            options.voice_library = false;
        } else if (auto models = option_value(arguments, i, "--diarization-models")) {
            if (models->empty()) {
                throw UsageError("--diarization-models needs a folder");
            }
            options.diarization_models = *models;
        } else if (auto naming = option_value(arguments, i, "--name-speaker")) {
            const auto equals = naming->find('=');
            const std::string label = text::trim(naming->substr(0, equals));
            const std::string name = equals == std::string::npos
                                         ? std::string()
                                         : text::trim(naming->substr(equals + 1));
            if (label.empty() || name.empty()) {
                throw UsageError("--name-speaker takes \"Speaker N=NAME\"");
            }
            options.names.emplace_back(label, name);
        } else if (argument.starts_with("-")) {
            throw UsageError("unknown option " + argument);
        } else if (options.media.empty()) {
            options.media = argument;
        } else {
            throw UsageError("only one media file can be transcribed at a time");
        }
    }
    if (options.help) {
        return options;
    }
    if (options.media.empty()) {
        throw UsageError("no media file or address given");
    }
    if (options.quality && options.model_dir) {
        throw UsageError("--quality and --model cannot be used together");
    }
    check_subtitle_arguments(options.format, options.subtitles);
    if (!options.names.empty() &&
        (options.speakers != speech::SpeakerMode::Advanced || !options.voice_library)) {
        throw UsageError("--name-speaker needs --speakers advanced and the voice library");
    }
    return options;
}

// Saves the voice of each speaker named on the command line and labels the speaker with the
// name. A label is a speaker's number ("Speaker 2") or the name the library gave it.
void name_speakers(const std::vector<std::pair<std::string, std::string>>& names,
                   const speech::RecordingVoices& voices, const std::filesystem::path& library,
                   Transcript& transcript, const StatusFn& status) {
    for (const auto& [label, name] : names) {
        const speech::SpeakerVoice* voice = speech::find_recording_voice(voices, label);
        if (voice == nullptr) {
            throw Error("No voice of " + label +
                        " was found in this recording, so it could not be saved.");
        }
        speech::remember_voice(library, {name, voices.model, voice->embedding, {}});
        for (auto& segment : transcript.segments) {
            if (segment.speaker == label) {
                segment.speaker = name;
            }
        }
        status("Saved the voice of " + label + " as " + name + ".");
    }
}

}  // namespace

int run_transcribe(const std::vector<std::string>& arguments, std::ostream& out,
                   std::ostream& err) {
    Options options;
    try {
        options = parse(arguments);
    } catch (const UsageError& error) {
        err << "clipwise transcribe: " << error.what() << "\n" << usage();
        return 2;
    }
    if (options.help) {
        out << usage();
        return 0;
    }
    const auto status = [&err](const std::string& line) {
        err << line << "\n";
        err.flush();
    };
    try {
        speech::TranscriptionOptions run;
        run.quality = options.quality.value_or(speech::Quality::Balanced);
        if (options.model_dir) {
            run.model_dir = std::filesystem::absolute(*options.model_dir);
        }
        run.language = options.language;
        run.speaker_mode = options.speakers;
        run.max_speakers = options.max_speakers;
        run.batch_size = options.batch_size;
        run.cpu_threads = options.threads;
        run.progress = status;
        if (options.diarization_models) {
            run.diarization_model_dir = std::filesystem::absolute(*options.diarization_models);
            run.diarization_manifest = speech::manifest_from_receipt(run.diarization_model_dir);
            if (run.diarization_manifest->empty()) {
                throw Error("The folder " + *options.diarization_models +
                            " holds no diarization models with their receipt.");
            }
        }
        if (options.speakers == speech::SpeakerMode::Advanced && options.voice_library) {
            run.voice_library = speech::voice_library_path();
        }
        speech::RecordingVoices voices;
        run.on_voices = [&voices](const speech::RecordingVoices& found) { voices = found; };

        const bool online = text::is_url(options.media);
        check_output(options.output,
                     {online ? std::nullopt : std::optional<std::string>(options.media)},
                     "the transcript");
        std::filesystem::path media = options.media;
        // The imported audio of an online video goes when the command ends.
        temp_runs::RunFolder imported_folder;
        if (online) {
            // An online video: its audio is imported first, as on the import page.
            const auto imported = media::download_audio(options.media, status);
            imported_folder = temp_runs::RunFolder::adopt(imported.folder);
            media = imported.path;
            run.source = options.media;
            run.source_type = "youtube";
            run.title = imported.title;
        } else {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(media, ec)) {
                throw Error("Could not transcribe " + options.media + ": there is no such file.");
            }
        }
        Transcript transcript = speech::transcribe(media, run);
        // A stopped transcription returns what it recognised so far; only a finished one is
        // written.
        if (interrupts::requested()) {
            throw Error("Transcription stopped");
        }
        speech::apply_voice_names(transcript.segments, voices.matches);
        name_speakers(options.names, voices, run.voice_library, transcript, status);
        write_output(export_transcript(options.format, transcript, options.subtitles.options),
                     options.output, out, "the transcript");
        return 0;
    } catch (const std::exception& error) {
        err << "clipwise transcribe: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace clipwise::cli
