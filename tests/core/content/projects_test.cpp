/*
 * Drives a Project through its life in memory and on disk: transcripts, revisions, exports and
 * generations are added, then the project is saved, listed, loaded, autosaved, recovered and
 * deleted. The tests pass a folder inside a temporary directory to the storage functions, apart
 * from one that uses the default folder in the user data. Project files and the single autosave
 * slot share that folder, so many checks are about telling them apart by name. Damaged input is
 * written as raw bytes, and the last test kills a child process during a save to show that the
 * earlier file survives.
 */
#include "core/content/projects.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "test_support/temp_dir.h"
#include "test_support/tools.h"

namespace clipwise::content {
namespace {

namespace fs = std::filesystem;

// regex_match must cover the whole string, so fractions of a second or a "Z" instead of +00:00
// fail.
const std::regex kUtcTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)");

Transcript transcript_from(const std::string& source, const std::string& text) {
    Transcript t;
    t.meta.source = source;
    t.meta.source_type = "youtube";
    t.meta.title = "Grüße aus Köln";
    t.meta.language = "German";
    t.meta.duration = 90.5;
    t.meta.model = "small";
    t.meta.quality = "Fast";
    t.meta.created = "2026-07-23T12:15:00";
    t.segments = {{0.0, 1.5, text, std::string("Speaker 1")}};
    return t;
}

// The id is a Json value so that tests can pass a number or an empty string as well as ordinary
// text.
json::Json generation(const json::Json& id, const std::string& marker) {
    return json::Json{{"generation_id", id}, {"marker", marker}};
}

std::vector<std::string> markers(const Project& project) {
    std::vector<std::string> found;
    // The project must already hold a "generations" list whose entries have a text marker.
    for (const auto& entry : project.outputs["generations"]) {
        found.push_back(entry["marker"].get<std::string>());
    }
    return found;
}

// This replaces whatever the file held. The temporary stream is closed at the end of the
// statement, so the bytes are on hand for the next read.
void write_raw(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// dir must be declared before folder, whose initialiser uses it. folder is only a path at first,
// which lets tests start from a missing folder.
class Projects : public ::testing::Test {
protected:
    test_support::TempDir dir;
    fs::path folder = dir.path() / "projects";
};

TEST_F(Projects, NewProjectDefaultsAndFieldOrder) {
    const Project a;
    const Project b;
    EXPECT_TRUE(std::regex_match(a.id, std::regex("[0-9a-f]{12}")));
    EXPECT_NE(a.id, b.id);
    EXPECT_TRUE(std::regex_match(a.created, kUtcTime));
    EXPECT_EQ(a.updated, a.created);

    Project fixed;
    // The id and the times differ from run to run, so they are fixed before the whole text is
    // compared. The comparison pins the order of the keys as well as their defaults.
    fixed.id = "0123456789ab";
    fixed.created = fixed.updated = "2026-07-23T10:15:00+00:00";
    EXPECT_EQ(json::dump(fixed.to_dict(), -1),
              R"({"id":"0123456789ab","name":"Untitled project",)"
              R"("created":"2026-07-23T10:15:00+00:00","updated":"2026-07-23T10:15:00+00:00",)"
              R"("source":"","source_type":"file","source_meta":{},"transcript":{},)"
              R"("transcript_revisions":[],"prompt_settings":{},"generated_prompt":"",)"
              R"("outputs":{},"export_history":[],"schema_version":2})");
}

TEST_F(Projects, FileNames) {
    struct Case {
        std::string id;
        std::string name;
        std::string file_name;
    };
    // Each forbidden character becomes one underscore, so "what/why?" turns into "what_why_". In
    // the length case 38 letters and two underscores fill the 40 places, and "ÄÖÜ" is cut off.
    const Case cases[] = {
        {"abc123def456", "Talk: what/why? *now*",
         "abc123def456_Talk_ what_why_ _now_.cvcwproj.json"},
        {"abc123def456", "", "abc123def456_untitled.cvcwproj.json"},
        {"abc123def456", " ...", "abc123def456_untitled.cvcwproj.json"},
        // 40 code points after the replacement, whatever their byte length.
        {"abc123def456", std::string(38, 'x') + "::ÄÖÜ",
         "abc123def456_" + std::string(38, 'x') + "__.cvcwproj.json"},
        {"abc123def456", "Ärger über Öl — 你好世界 und noch viel mehr Text danach",
         "abc123def456_Ärger über Öl — 你好世界 und noch viel mehr .cvcwproj.json"},
        // An id from a foreign file cannot lead the save out of the folder.
        {"../../escape", "n", ".._.._escape_n.cvcwproj.json"},
    };
    for (const auto& c : cases) {
        Project project;
        project.id = c.id;
        project.name = c.name;
        EXPECT_EQ(project_path(project, folder), folder / c.file_name) << c.name;
    }
}

TEST_F(Projects, SaveWritesStrictJsonOverwritesAndRenewsUpdated) {
    Project project;
    project.name = "Interview";
    project.set_transcript(transcript_from("/media/a.mp4", "Hallo"));
    // Times hold whole seconds only, so a save in the same second as the construction could look
    // unchanged. A date far in the past makes the renewal visible.
    project.updated = "2000-01-01T00:00:00+00:00";
    const std::string created = project.created;
    const fs::path first = save_project(project, folder);
    EXPECT_NE(project.updated, "2000-01-01T00:00:00+00:00");
    EXPECT_TRUE(std::regex_match(project.updated, kUtcTime));
    project.generated_prompt = "Prompt\nmit Ümlauten";
    // The id and name are unchanged, so the second save must hit the same path.
    EXPECT_EQ(save_project(project, folder), first);
    // One entry in the folder shows both that the file was overwritten and that no temporary file
    // stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    const std::string bytes = *json::read_text_file(first);
    EXPECT_EQ(bytes.substr(0, 4), "{\n  ");
    EXPECT_EQ(bytes.back(), '}');                     // no final line break
    EXPECT_EQ(bytes, json::dump(project.to_dict()));  // the layer's form, byte for byte
    const Project back = load_project(first);
    EXPECT_EQ(back.to_dict(), project.to_dict());
    EXPECT_EQ(back.created, created);

    // Python's json accepts NaN and the infinities by default and hands them to parse_constant, so
    // raising there makes the check strict. It also confirms the file with a second parser.
    const char* strict = R"(
import json, sys
def reject(name):
    raise ValueError(name)
with open(sys.argv[1], encoding="utf-8") as f:
    value = json.loads(f.read(), parse_constant=reject)
assert isinstance(value, dict)
print(value["generated_prompt"])
)";
    const auto result = test_support::run_python(strict, {first.string()});
    ASSERT_TRUE(result.succeeded()) << result.start_error << result.stderr_text;
    // The last line feed comes from Python's print, not from the stored prompt.
    EXPECT_EQ(result.stdout_text, "Prompt\nmit Ümlauten\n");
}

TEST_F(Projects, SpeakerNamesAndWordTimingsSurviveSaveAndLoad) {
    Project project;
    Transcript t = transcript_from("/media/a.mp4", "Hallo");
    t.segments[0].speaker = "Speaker 1";
    // The leading space of the word has to survive, since the words are compared whole after
    // loading.
    t.segments[0].words = std::vector<Word>{{" Hallo", 0.25, 0.75}};
    project.set_transcript(t);
    // The key is written only when there are names, so a project without them keeps the same
    // fields as before.
    EXPECT_FALSE(project.to_dict().contains("speaker_names"));  // the form without names
    project.speaker_names = {{"Speaker 1", "Dana"}, {"Speaker 2", "Lee Ørsted"}};
    const Project back = load_project(save_project(project, folder));
    EXPECT_EQ(back.speaker_names, project.speaker_names);
    EXPECT_EQ(back.get_transcript().segments[0].words, t.segments[0].words);
    EXPECT_EQ(back.get_transcript().segments[0].speaker, std::optional<std::string>("Speaker 1"));

    // Names that are not text are skipped when reading.
    EXPECT_EQ(Project::from_dict(
                  json::Json::parse(R"({"speaker_names": {"Speaker 1": 3, "Speaker 2": "Lee"}})"))
                  .speaker_names,
              (content::SpeakerNames{{"Speaker 2", "Lee"}}));
}

TEST_F(Projects, SetTranscriptTakesSourceOnceAndAlwaysRewritesSourceMeta) {
    Project project;
    project.set_transcript(transcript_from("https://example.invalid/v", "eins"));
    EXPECT_EQ(project.source, "https://example.invalid/v");
    EXPECT_EQ(project.source_type, "youtube");
    // Only these six values are copied from the transcript's meta, and its created time is not
    // among them.
    EXPECT_EQ(json::dump(project.source_meta, -1),
              R"({"title":"Grüße aus Köln","language":"German","duration":90.5,"model":"small",)"
              R"("quality":"Fast","source_type":"youtube"})");
    EXPECT_TRUE(project.transcript_revisions.empty());

    // The second transcript differs in source, title and type, which shows field by field what a
    // later call replaces.
    Transcript other = transcript_from("/other.mp4", "zwei");
    other.meta.title = "Neu";
    other.meta.source_type = "";
    project.set_transcript(other, /*keep_revision=*/true);
    EXPECT_EQ(project.source, "https://example.invalid/v");  // not overwritten
    EXPECT_EQ(project.source_meta["title"], "Neu");
    ASSERT_EQ(project.transcript_revisions.size(), 1u);
    // The revision holds the transcript that was replaced, while get_transcript gives the new one.
    EXPECT_EQ(project.transcript_revisions[0]["transcript"]["segments"][0]["text"], "eins");
    EXPECT_TRUE(
        std::regex_match(project.transcript_revisions[0]["saved_at"].get<std::string>(), kUtcTime));
    EXPECT_EQ(project.get_transcript().segments.at(0).text, "zwei");

    Project fresh;
    fresh.set_transcript(other);
    EXPECT_EQ(fresh.source_type, "file");  // empty meta type counts as a file
    Project empty;
    // With no transcript there is nothing to keep, so the push must leave the history empty.
    empty.push_transcript_revision();
    EXPECT_EQ(empty.to_dict(), Project::from_dict(empty.to_dict()).to_dict());
    EXPECT_TRUE(empty.transcript_revisions.empty());
    EXPECT_TRUE(empty.get_transcript().segments.empty());
}

TEST_F(Projects, HistoriesKeepTheNewest) {
    Project project;
    // The first call finds no transcript to keep, so 21 calls leave 20 revisions, "rev 0" to "rev
    // 19", with "rev 20" as the current transcript.
    for (int i = 0; i < 21; ++i) {
        project.set_transcript(transcript_from("", "rev " + std::to_string(i)), true);
    }
    ASSERT_EQ(project.transcript_revisions.size(), 20u);
    EXPECT_EQ(project.transcript_revisions[0]["transcript"]["segments"][0]["text"], "rev 0");
    EXPECT_EQ(project.transcript_revisions[19]["transcript"]["segments"][0]["text"], "rev 19");
    project.push_transcript_revision();  // the 21st push drops "rev 0"
    EXPECT_EQ(project.transcript_revisions[0]["transcript"]["segments"][0]["text"], "rev 1");

    // The history holds 100 entries, so the 101st export drops "/out/0.srt" and the last index,
    // 99, holds "/out/100.srt".
    for (int i = 0; i < 101; ++i) {
        project.record_export("SRT", "/out/" + std::to_string(i) + ".srt");
    }
    ASSERT_EQ(project.export_history.size(), 100u);
    EXPECT_EQ(project.export_history[0]["path"], "/out/1.srt");
    // The first 42 characters end right after the key "at", which keeps the changing time out of
    // the comparison.
    EXPECT_EQ(json::dump(project.export_history[99], -1).substr(0, 42),
              R"({"format":"SRT","path":"/out/100.srt","at")");

    // Ten generations are kept, so the eleventh drops marker "0". The latest is the one added
    // last.
    for (int i = 0; i < 11; ++i) {
        project.add_generation(generation("g" + std::to_string(i), std::to_string(i)));
    }
    EXPECT_EQ(markers(project),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(project.latest_generation().value()["marker"], "10");
}

TEST_F(Projects, UpsertGeneration) {
    Project project;
    EXPECT_FALSE(project.latest_generation().has_value());
    project.upsert_generation(generation("a", "first"));
    project.upsert_generation(generation(7, "second"));
    project.upsert_generation(generation("b", "third"));
    // Ids are compared as text, so "7" finds the entry stored with the number 7. The match is
    // replaced where it stands, and the order does not change.
    project.upsert_generation(generation("7", "second edited"));  // same id as text
    project.upsert_generation(generation("a", "first edited"));
    // An entry with an empty or absent id matches nothing and is appended, so these two stay
    // separate.
    project.upsert_generation(generation("", "no id"));
    project.upsert_generation(json::Json{{"marker", "missing id"}});
    EXPECT_EQ(markers(project), (std::vector<std::string>{"first edited", "second edited", "third",
                                                          "no id", "missing id"}));
    // Five entries plus ten new ones make 15. The limit of ten drops the five oldest, and "n0"
    // moves to the front.
    for (int i = 0; i < 10; ++i) {
        project.upsert_generation(generation("new" + std::to_string(i), "n" + std::to_string(i)));
    }
    EXPECT_EQ(markers(project).front(), "n0");
    EXPECT_EQ(markers(project).size(), 10u);

    // A "generations" value that is not a list must give way to a new list instead of making the
    // call fail.
    Project broken = Project::from_dict(json::Json::parse(R"({"outputs": {"generations": 5}})"));
    broken.upsert_generation(generation("x", "ok"));
    EXPECT_EQ(markers(broken), std::vector<std::string>{"ok"});
}

TEST_F(Projects, BadFilesFailClearlyAndAreNeverRewritten) {
    fs::create_directories(folder);
    const std::pair<std::string, std::string> cases[] = {
        {"{\"id\": \"abc\", \"name\": \"Trunc", "is damaged: it is not valid JSON"},
        {"not json at all", "is damaged: it is not valid JSON"},
        {"", "is damaged: it is not valid JSON"},
        {"[{\"id\": \"abc\"}]", "is damaged: it does not hold a project"},
        {"\"text\"", "is damaged: it does not hold a project"},
    };
    // Every case reuses this file, so each round starts by replacing the bytes of the one before.
    const fs::path file = folder / "abc_x.cvcwproj.json";
    for (const auto& [bytes, message] : cases) {
        write_raw(file, bytes);
        try {
            load_project(file);
            ADD_FAILURE() << "loaded: " << bytes;
        } catch (const ProjectError& error) {
            // The message must give both the cause and the file name, so that a user can tell
            // which project is damaged.
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("abc_x.cvcwproj.json"), std::string::npos);
        }
        EXPECT_TRUE(list_projects(folder).empty());
        // Neither the failed load nor the listing may touch the file, so its bytes stay available
        // for a repair by hand.
        EXPECT_EQ(*json::read_text_file(file), bytes);
    }
    EXPECT_THROW(load_project(folder / "missing.cvcwproj.json"), ProjectError);
}

TEST_F(Projects, WrongTypedAndOlderFilesLoadAsFarAsTheyCan) {
    // Numbers in text fields become text, so 42 is read as "42". A list or null in such a field
    // gives the default, and a container of the wrong kind becomes an empty one of the right kind.
    const Project project = Project::from_dict(json::Json::parse(R"({
        "id": 42, "name": ["x"], "created": "2024-01-01T00:00:00+00:00", "source": null,
        "source_meta": [], "transcript": "text", "transcript_revisions": {},
        "prompt_settings": 3, "generated_prompt": 7.5, "outputs": [],
        "schema_version": 1, "_autosaved_at": 1.5, "unknown": true})"));
    EXPECT_EQ(project.id, "42");
    EXPECT_EQ(project.name, "Untitled project");
    EXPECT_EQ(project.created, "2024-01-01T00:00:00+00:00");
    EXPECT_EQ(project.source, "");
    EXPECT_EQ(project.generated_prompt, "7.5");
    EXPECT_EQ(project.source_meta, json::Json::object());
    EXPECT_FALSE(project.has_transcript());
    EXPECT_TRUE(project.transcript_revisions.is_array());
    EXPECT_TRUE(project.export_history.empty());
    EXPECT_EQ(project.outputs, json::Json::object());
    EXPECT_EQ(project.schema_version, 1);  // kept as read
    // Keys that Project does not know are lost on the next save, and so is the autosave time.
    const auto saved = project.to_dict();
    EXPECT_FALSE(saved.contains("_autosaved_at"));
    EXPECT_FALSE(saved.contains("unknown"));
    EXPECT_EQ(saved["schema_version"], 1);
}

TEST_F(Projects, ListingSkipsBrokenFilesAndSortsNewestFirst) {
    EXPECT_TRUE(list_projects(folder).empty());  // missing folder
    // This is a folder with a project's ending, so the name alone must not be enough to list it.
    fs::create_directories(folder / "sub.cvcwproj.json");
    write_raw(
        folder / "a_old.cvcwproj.json",
        R"({"id": "a", "name": "Old", "updated": "2026-01-01T00:00:00+00:00", "source": "s"})");
    write_raw(folder / "b_new.cvcwproj.json",
              R"({"id": "b", "name": "New", "updated": "2026-07-01T00:00:00+00:00"})");
    write_raw(folder / "c_noname.cvcwproj.json", R"({"updated": "2026-03-01T00:00:00+00:00"})");
    write_raw(folder / "d_array.cvcwproj.json", "[1]");
    write_raw(folder / "e_broken.cvcwproj.json", "{\"id\": ");
    // This slot carries the newest time of all, so it would come first if the listing took it in.
    write_raw(folder / ".autosave.json", R"({"id": "z", "updated": "2027-01-01T00:00:00+00:00"})");
    // The ending after .json marks a file that is not a finished project, and notes.json below
    // lacks the .cvcwproj part.
    write_raw(folder / "f.cvcwproj.json.tmp4312", R"({"id": "t"})");
    write_raw(folder / "notes.json", R"({"id": "n"})");

    const auto listed = list_projects(folder);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, "b");
    EXPECT_EQ(listed[0].name, "New");
    EXPECT_EQ(listed[0].source, "");
    // A file without id and name is still listed. Its id stays empty, and its name is the file
    // name without the last extension.
    EXPECT_EQ(listed[1].id, "");
    EXPECT_EQ(listed[1].name, "c_noname.cvcwproj");
    EXPECT_EQ(listed[2].name, "Old");
    EXPECT_EQ(listed[2].source, "s");
    EXPECT_EQ(listed[2].path, (folder / "a_old.cvcwproj.json").string());
}

TEST_F(Projects, ListingSkipsDanglingLinksAndGoesOn) {
    fs::create_directories(folder);
    // Links and projects interleaved, so that the folder order puts a link before a project.
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        // The targets are never created, so following one of these links fails. That failure must
        // skip one entry, not end the listing.
        fs::create_symlink(dir.path() / ("gone-" + n), folder / ("link" + n + ".cvcwproj.json"));
        // The pieces join to a small object such as {"id": "0"}.
        write_raw(folder / ("p" + n + ".cvcwproj.json"), R"({"id": ")" + n + R"("})");
    }
    // The files have no "updated" value to sort by, so a set compares the ids without relying on
    // their order.
    std::set<std::string> ids;
    for (const auto& summary : list_projects(folder)) {
        ids.insert(summary.id);
    }
    EXPECT_EQ(ids, (std::set<std::string>{"0", "1", "2", "3", "4"}));
}

TEST_F(Projects, DeletionStaysInsideTheProjectsFolder) {
    fs::create_directories(folder / "sub");
    test_support::TempDir elsewhere;
    Project project;
    const fs::path saved = save_project(project, folder);
    write_raw(elsewhere.path() / "x.cvcwproj.json", "{}");
    write_raw(folder / "sub" / "y.cvcwproj.json", "{}");
    fs::create_symlink(elsewhere.path() / "x.cvcwproj.json", folder / "link.cvcwproj.json");

    // The last path climbs two levels from "sub" and ends next to the projects folder, although it
    // begins with that folder. Paths must be resolved before they are compared.
    const fs::path outside_cases[] = {
        folder / "sub" / "y.cvcwproj.json",        // sub-folder
        folder / "sub" / "missing.cvcwproj.json",  // sub-folder, missing
        elsewhere.path() / "x.cvcwproj.json",      // another folder
        folder / "notes.json",                     // another ending, missing
        folder / ".autosave.json",                 // the recovery slot is not a project
        folder / "link.cvcwproj.json",             // a link that resolves elsewhere
        folder / "sub" / ".." / ".." / "x.cvcwproj.json",
    };
    for (const auto& path : outside_cases) {
        try {
            delete_project(path, folder);
            ADD_FAILURE() << "deleted " << path;
        } catch (const ProjectError& error) {
            // The missing files in the list get this same message, so place and name are judged
            // before existence.
            EXPECT_STREQ(error.what(),
                         "Project deletion target is outside the Clipwise projects folder.");
        }
    }
    // A refused link must leave its target alone, and a refused path in a sub-folder must leave
    // that file alone.
    EXPECT_TRUE(fs::exists(elsewhere.path() / "x.cvcwproj.json"));
    EXPECT_TRUE(fs::exists(folder / "sub" / "y.cvcwproj.json"));

    // The place and ending are right here, so the refusal must come from the later check for a
    // regular file, with its own message.
    fs::create_directory(folder / "dir.cvcwproj.json");
    try {
        delete_project(folder / "dir.cvcwproj.json", folder);
        ADD_FAILURE() << "deleted a folder";
    } catch (const ProjectError& error) {
        EXPECT_STREQ(error.what(), "Project deletion target is not a project file.");
    }
    // A missing file in the right place is no error and only returns false.
    EXPECT_FALSE(delete_project(folder / "gone.cvcwproj.json", folder));
    // This detour through "sub" resolves back to the projects folder, so it is allowed: what
    // counts is where the path ends, not how it is written.
    EXPECT_TRUE(delete_project(folder / "sub" / ".." / saved.filename(), folder));
    EXPECT_FALSE(fs::exists(saved));
}

TEST_F(Projects, AutosaveAndRecovery) {
    EXPECT_FALSE(has_recovery(folder));
    EXPECT_FALSE(recover(folder).has_value());
    clear_autosave(folder);  // nothing to clear is fine

    Project project;
    project.name = "Entwurf";
    project.updated = "2026-01-01T00:00:00+00:00";
    project.set_transcript(transcript_from("/a.mp4", "Text"));
    const double before = clipwise::clock::unix_seconds();
    const fs::path slot = autosave(project, folder);
    EXPECT_EQ(slot, folder / ".autosave.json");
    // Unlike save_project, autosave leaves the updated time of the project as it was.
    EXPECT_EQ(project.updated, "2026-01-01T00:00:00+00:00");

    const json::Json stored = json::read_object_file(slot);
    // The 14 fields of a project without speaker names plus the autosave time make 15.
    ASSERT_EQ(stored.size(), 15u);
    EXPECT_EQ(std::prev(stored.end()).key(), "_autosaved_at");
    EXPECT_TRUE(stored["_autosaved_at"].is_number_float());
    // One second of slack allows for rounding or small differences between clock readings.
    EXPECT_GE(stored["_autosaved_at"].get<double>(), before - 1);
    json::Json expected = project.to_dict();
    // Adding the key last puts it where the slot has it, so the two texts can be compared byte for
    // byte.
    expected["_autosaved_at"] = stored["_autosaved_at"];
    EXPECT_EQ(*json::read_text_file(slot), json::dump(expected));

    EXPECT_TRUE(has_recovery(folder));
    const auto recovered = recover(folder);
    ASSERT_TRUE(recovered.has_value());
    EXPECT_EQ(recovered->to_dict(), project.to_dict());
    EXPECT_TRUE(list_projects(folder).empty());  // the slot is not a project file

    write_raw(slot, "{\"id\": \"abc\", ");
    // A damaged slot gives no project and does not throw. has_recovery stays true because the file
    // is still there, until clear_autosave removes it.
    EXPECT_FALSE(recover(folder).has_value());
    EXPECT_TRUE(has_recovery(folder));
    clear_autosave(folder);
    EXPECT_FALSE(has_recovery(folder));
}

TEST_F(Projects, DefaultFolderIsInUserData) {
    // The calls below name no folder, so this scope decides where the default one lies.
    test_support::ScopedUserData user_data;
    Project project;
    const fs::path saved = save_project(project);
    EXPECT_EQ(saved.parent_path(), user_data.path() / "projects");
    EXPECT_EQ(list_projects().size(), 1u);
    EXPECT_TRUE(delete_project(saved));
}

// Starts a child that prepares a large version of the project, reports through a pipe that
// it is about to save, and saves it. Returns the child's id once it has reported.
pid_t start_big_save(const Project& project, const fs::path& folder) {
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        Project bigger = project;
        // Sixteen MiB make the save long enough to be interrupted. The text is built before the
        // report, so the parent's wait does not start while it is still being prepared.
        bigger.generated_prompt = std::string(16 * 1024 * 1024, 'p');
        const char byte = 'r';
        // The byte tells the parent that the save comes next. The child leaves through _exit in
        // every case, so it runs none of the exit handlers or destructors that it inherited from
        // the test process.
        if (::write(ready[1], &byte, 1) != 1) {
            ::_exit(2);
        }
        save_project(bigger, folder);
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end by now. If the child dies before reporting, read
    // therefore returns 0 instead of waiting for ever.
    const bool reported = child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return reported ? child : -1;
}

// A writer killed in the middle of a save must leave the previous project file loadable.
TEST_F(Projects, KilledSaveLeavesOldProjectIntact) {
    Project project;
    project.name = "Keep me";
    project.set_transcript(transcript_from("/a.mp4", "original"));
    const fs::path file = save_project(project, folder);

    // How long one whole save takes here, so that the kills below land inside it.
    const auto started = std::chrono::steady_clock::now();
    const pid_t timed = start_big_save(project, folder);
    ASSERT_GT(timed, 0);
    int status = 0;
    ::waitpid(timed, &status, 0);
    // The time runs from before the fork to the end of the child, so it includes preparing the
    // text as well as saving it.
    const auto save_time = std::chrono::steady_clock::now() - started;
    // The full size proves that the timed save ran to its end, which makes its duration usable
    // below.
    ASSERT_EQ(load_project(file).generated_prompt.size(), 16u * 1024 * 1024);

    std::set<std::string> outcomes;
    // The kills are spread over the measured time: with 200 ms they come 10, 40, 80, 120, 160 and
    // 190 ms after the report.
    for (double fraction : {0.05, 0.2, 0.4, 0.6, 0.8, 0.95}) {
        // An earlier round may have finished its save and left the large version in place.
        save_project(project, folder);  // back to the small version
        // The bytes are read anew in each round because save_project renews the updated time.
        const std::string original = *json::read_text_file(file);
        const pid_t child = start_big_save(project, folder);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(
            std::chrono::duration_cast<std::chrono::microseconds>(save_time * fraction));
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);

        // waitpid has returned, so the child is gone and can no longer change the file while it is
        // read.
        const Project loaded = load_project(file);  // throws on a torn file
        EXPECT_EQ(loaded.name, "Keep me");
        // The small version has no prompt, so an empty one means that the old file is still in
        // place. It must then match byte for byte, and otherwise the new prompt must be complete.
        if (loaded.generated_prompt.empty()) {
            EXPECT_EQ(*json::read_text_file(file), original);
            outcomes.insert("old");
        } else {
            EXPECT_EQ(loaded.generated_prompt.size(), 16u * 1024 * 1024);
            outcomes.insert("new");
        }
    }
    // At least one kill has to land before the new file takes over, or the test would show
    // nothing. "new" is not required, since it depends on timing.
    EXPECT_TRUE(outcomes.contains("old"));
    // Whatever a killed save leaves in the folder must not be listed as another project.
    EXPECT_EQ(list_projects(folder).size(), 1u);
}

}  // namespace
}  // namespace clipwise::content
