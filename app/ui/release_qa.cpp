#include "ui/release_qa.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "core/base/atomic_file.h"
#include "core/base/error_trace.h"
#include "core/base/path_text.h"
#include "core/base/platform.h"
#include "core/content/content_settings.h"
#include "core/content/exporters.h"
#include "core/content/projects.h"
#include "core/generation/generator.h"
#include "core/legal/legal_config.h"
#include "core/net/app_identity.h"
#include "core/net/remote_config.h"
#include "core/net/update_manager.h"
#include "ui/dialogs/legal_dialogs.h"
#include "ui/main_window.h"
#include "ui/pages/import_page.h"
#include "ui/pages/projects_page.h"
#include "ui/panels/content_settings_panel.h"
#include "ui/panels/local_ai_installer.h"
#include "ui/panels/local_generation_panel.h"
#include "ui/panels/model_rows.h"
#include "ui/qt_text.h"
#include "ui/style.h"
#include "ui/translations.h"

namespace clipwise::ui {

namespace {

namespace fs = std::filesystem;

// The order matters: check_languages walks this list and does not switch back, so the last entry,
// "ru", is the window's language in the checks that follow, including the acknowledgement dialog.
constexpr std::array<const char*, 4> kLanguages{"en", "de", "zh", "ru"};

// What would tell a user to install software by hand on a command line. The program installs
// everything it needs itself.
constexpr std::array<const char*, 10> kInstallInstructions{
    "pip install",  "pip3 install",   "python -m pip", "apt install", "apt-get install",
    "brew install", "winget install", "choco install", "npm install", "conda install"};

// Read access to the number of receivers of a signal, which QObject keeps to itself.
struct SignalReceivers : QObject {
    using QObject::receivers;
};

// Naming the protected member through the derived struct is allowed, and the resulting pointer has
// the type int (QObject::*)(const char*) const, so it can be applied to a plain QPushButton
// without a cast. The count tells that something is connected, not what the connection does.
bool has_click_receiver(const QPushButton& button) {
    int (QObject::*count)(const char*) const = &SignalReceivers::receivers;
    return (button.*count)(SIGNAL(clicked(bool))) > 0;
}

// A left click as the mouse gives it: press and release in the middle of the button, so a
// disabled or unresponsive button stays silent exactly as it would for a user.
void left_click(QAbstractButton& button) {
    // A check box reacts on its box and label, which may be narrower than the widget.
    QPointF centre = QRectF(button.rect()).center();
    if (auto* box = qobject_cast<QCheckBox*>(&button)) {
        QStyleOptionButton option;
        option.initFrom(box);
        centre = QRectF(box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box))
                     .center();
    }
    const QPointF global = button.mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&button, &release);
}

// Only the text is lowered, so the phrases in the table must stay in lower case. "Run PIP Install
// foo" becomes "run pip install foo" and matches "pip install".
bool contains_install_instruction(const QString& text) {
    const QString lower = text.toLower();
    return std::any_of(kInstallInstructions.begin(), kInstallInstructions.end(),
                       [&](const char* phrase) { return lower.contains(QLatin1String(phrase)); });
}

// A member of the window the run cannot do without.
template <class T>
T& require(T* member, const char* name) {
    // The exception leaves run_checks and ends the run there; the remaining checks are not made,
    // and the message lands in the receipt under "error".
    if (member == nullptr) {
        throw ReleaseQaError(std::string("The main window has no ") + name + ".");
    }
    return *member;
}

// Folds a receipt to one verdict. An object passes when each member passes, at any depth, so
// {"en": true, "de": false} fails. A string, number, array or null counts as failed, while an
// empty object passes, because all_of over nothing is true.
bool all_true(const json::Json& value) {
    if (value.is_object()) {
        return std::all_of(value.begin(), value.end(),
                           [](const json::Json& member) { return all_true(member); });
    }
    return value.is_boolean() && value.get<bool>();
}

class QaRun {
public:
    QaRun(QApplication& app, MainWindow& window, const ReleaseQaOptions& options,
          fs::path frozen_exports)
        : app_(app),
          window_(window),
          options_(options),
          frozen_exports_(std::move(frozen_exports)) {}

    // Public because run_release_qa reads it after an exception too: the entries recorded up to
    // that point are kept and written out.
    json::Json receipt = json::Json::object();

    void run_checks();

private:
    // Lets the window react to what the run just did before the run looks.
    void settle() { app_.processEvents(); }
    // The window's widget of that object name; the run cannot do without it.
    template <class T>
    T& find(const char* object_name) {
        return require(window_.findChild<T*>(QLatin1String(object_name)), object_name);
    }
    // A click on the navigation button of page `index`.
    void go_to_page(int index) {
        left_click(require(find<QButtonGroup>("nav_group").button(index), "navigation button"));
    }
    // The sidebar button that shows the label of language `code`, as a user finds it.
    QPushButton& language_button(const char* code) {
        const int column = language_column(QLatin1String(code));
        if (column >= 0) {
            const QString label =
                QString::fromUtf16(LANGUAGES[static_cast<std::size_t>(column)].label);
            for (QPushButton* button :
                 window_.findChildren<QPushButton*>(QLatin1String(style::object_name::langBtn))) {
                if (button->text() == label) {
                    return *button;
                }
            }
        }
        throw ReleaseQaError(std::string("The main window has no language button ") + code + ".");
    }
    void record(const char* key, json::Json value) { receipt[key] = std::move(value); }

    void check_shell();
    void check_languages();
    void check_local_ai_buttons();
    void check_legal();
    void check_eula_dialog();
    void check_packaged_legal();
    void check_prompt_and_platforms();
    void check_exports();
    void check_project_roundtrip();
    void check_model_rows();
    void check_texts_and_configuration();

    QApplication& app_;
    MainWindow& window_;
    const ReleaseQaOptions& options_;
    fs::path frozen_exports_;
    const Transcript sample_ = release_qa_transcript();
};

// The order is part of the test. check_languages expects the "no transcript" notice and so must
// come before check_prompt_and_platforms loads the sample; check_project_roundtrip saves that
// sample and so must come after it.
void QaRun::run_checks() {
    check_shell();
    check_languages();
    check_local_ai_buttons();
    check_legal();
    check_eula_dialog();
    check_packaged_legal();
    check_prompt_and_platforms();
    check_exports();
    check_project_roundtrip();
    check_model_rows();
    check_texts_and_configuration();
}

void QaRun::check_shell() {
    record("version", window_.windowTitle().contains(q(net::APP_DISPLAY_VERSION)));
    record("logo", fs::is_regular_file(options_.assets_dir / "clipwise.png") &&
                       !window_.windowIcon().isNull());
    const QString sheet = window_.styleSheet();
    record("theme", sheet.contains(QLatin1String(style::ACCENT)) &&
                        sheet.contains(QLatin1String(style::BG)));
    // The sheet's template names the arrows only as $SPIN_UP and $SPIN_DOWN, so finding the file
    // names in the finished sheet shows that the paths were put in.
    record("spin_arrows", fs::is_regular_file(options_.assets_dir / "spin-up.svg") &&
                              fs::is_regular_file(options_.assets_dir / "spin-down.svg") &&
                              sheet.contains(QStringLiteral("spin-up.svg")) &&
                              sheet.contains(QStringLiteral("spin-down.svg")));
    const QList<QPushButton*> buttons = window_.findChildren<QPushButton*>();
    // The empty list is ruled out first, since all_of would accept a window without a single
    // button. One button lacking either the hand cursor or a click receiver fails the entry.
    record("button_feedback",
           !buttons.isEmpty() && std::all_of(buttons.begin(), buttons.end(), [](QPushButton* b) {
               return b->cursor().shape() == Qt::PointingHandCursor && has_click_receiver(*b);
           }));
}

void QaRun::check_languages() {
    QPushButton& generate =
        require(find<LocalGenerationPanel>("local_generation_panel").btn_generate_local(),
                "local generation button");
    QLabel& content_setup =
        require(find<ContentSettingsPanel>("content_settings_panel").lbl_content_setup(),
                "content setup label");
    json::Json languages = json::Json::object();
    for (const char* code : kLanguages) {
        left_click(language_button(code));
        settle();
        languages[code] = window_.translator().lang() == QLatin1String(code) &&
                          !generate.text().isEmpty() && !content_setup.text().isEmpty();
    }
    record("languages", languages);
    record("generate_button_enabled_idle", generate.isEnabled());

    left_click(generate);
    settle();
    QMessageBox* notice = window_._notice_box();
    record("generate_click_never_silent",
           notice != nullptr && notice->isVisible() &&
               notice->text() == window_.translator().t(QStringLiteral("err_no_transcript")));
    if (notice != nullptr) {
        notice->close();
        settle();
    }
}

void QaRun::check_local_ai_buttons() {
    go_to_page(PageHost::PageSettings);
    settle();
    const workers::Worker* setup_before =
        window_.session().worker_slot(WorkerSlot::LocalAiSetup).get();
    QPushButton& install =
        require(find<LocalGenerationPanel>("local_generation_panel").btn_setup_local_ai(),
                "local AI setup button");
    left_click(install);
    settle();
    const auto open_confirmation = [&]() -> QMessageBox* {
        for (QMessageBox* box : window_.findChildren<QMessageBox*>(
                 QLatin1String(LocalAiInstaller::kConfirmationName))) {
            if (box->isVisible()) {
                return box;
            }
        }
        return nullptr;
    };
    QMessageBox* dialog = open_confirmation();
    const auto no_new_setup = [&] {
        return window_.session().worker_slot(WorkerSlot::LocalAiSetup).get() == setup_before &&
               !window_.session().worker_running(WorkerSlot::LocalAiSetup);
    };
    record("local_ai_install_click_immediate",
           dialog != nullptr && dialog->isVisible() && no_new_setup());

    bool declined = false;
    if (dialog != nullptr) {
        const QList<QAbstractButton*> choices = dialog->buttons();
        const auto other = std::find_if(choices.begin(), choices.end(), [&](QAbstractButton* b) {
            return dialog->buttonRole(b) != QMessageBox::AcceptRole;
        });
        if (other != choices.end()) {
            left_click(**other);
            settle();
            declined = true;
        }
    }
    // Declined means consumed: no box is left open and the install controls are free again.
    record("local_ai_install_no_queued_action",
           declined && open_confirmation() == nullptr && install.isEnabled() && no_new_setup());
}

void QaRun::check_legal() {
    json::Json sections = json::Json::object();
    for (const char* code : kLanguages) {
        // The nine is the agreed number of sections in each language; adding or removing a section
        // in the legal texts means changing it here as well.
        sections[code] = legal::sections(code).size() == 9 && !legal::legal_text(code).empty();
    }
    record("legal_languages", sections);

    const std::string english = legal::legal_text("en");
    const legal::Provider& provider = legal::PROVIDER();
    // An empty part has to fail explicitly, because find() reports an empty string at position 0
    // and a blank provider field would look present.
    const auto has = [&](std::string_view part) {
        return !part.empty() && english.find(part) != std::string::npos;
    };
    record("provider_identity", has(provider.legal_name) && has(provider.street) &&
                                    has(provider.email) && has(provider.website));
    record("legal_version", has(legal::LEGAL_DOCUMENT_VERSION));

    json::Json notices = json::Json::object();
    for (const char* code : kLanguages) {
        const legal::FirstLaunchNotice notice = legal::first_launch_notice(code);
        notices[code] = !notice.title.empty() && !notice.body.empty() && !notice.pointer.empty();
    }
    record("beta_notice_languages", notices);
}

void QaRun::check_eula_dialog() {
    dialogs::EulaAcknowledgementDialog dialog(&window_, window_.translator().lang());
    dialog.resize(dialog.minimumSize());
    dialog.show();
    settle();

    const QRect inside = dialog.rect();
    const auto shown_within = [&](QWidget* part) {
        return part != nullptr && part->isVisible() &&
               inside.contains(QRect(part->mapTo(&dialog, QPoint(0, 0)), part->size()));
    };
    const auto label = [&dialog](const char* name) {
        return dialog.findChild<QLabel*>(QLatin1String(name));
    };
    record("eula_beta_notice_visible", shown_within(label("betaDevelopmentNoticeTitle")) &&
                                           shown_within(label("betaDevelopmentNoticeBody")) &&
                                           shown_within(label("betaDevelopmentNoticePointer")));
    QLabel& body =
        require(label("betaDevelopmentNoticeBody"), "notice body in the acknowledgement dialog");
    QCheckBox& accept = require(dialog.findChild<QCheckBox*>(QStringLiteral("chk_accept")),
                                "check box in the acknowledgement dialog");
    const int body_bottom = body.mapTo(&dialog, QPoint(0, body.height())).y();
    const int accept_top = accept.mapTo(&dialog, QPoint(0, 0)).y();
    record("eula_notice_fits_minimum", dialog.width() >= dialog.minimumWidth() &&
                                           dialog.height() >= dialog.minimumHeight() &&
                                           body_bottom <= accept_top);
    record("privacy_not_eula_consent", !accept.text().contains(QStringLiteral("Privacy")) &&
                                           accept.text().contains(QStringLiteral("EULA")));
    dialog.close();
    settle();
}

void QaRun::check_packaged_legal() {
    std::error_code ec;
    // The overload with an error code makes a missing or unreadable file a plain false, so the run
    // goes on to its other checks.
    record("packaged_legal",
           std::all_of(legal::PACKAGED_LEGAL_FILES.begin(), legal::PACKAGED_LEGAL_FILES.end(),
                       [&](std::string_view name) {
                           return fs::is_regular_file(options_.legal_dir / name, ec);
                       }));
    // Read as UTF-8 with undecodable bytes left out: a stray byte must not hide the sentence.
    const fs::path notices = options_.legal_dir / "THIRD_PARTY_NOTICES.md";
    bool boundary = false;
    if (fs::is_regular_file(notices, ec)) {
        // Undecodable bytes become U+FFFD and are removed on the next line. An unreadable file
        // gives an empty text, which leaves the entry false.
        QString text = QString::fromUtf8(json::read_text_file(notices).value_or(std::string()));
        text.remove(QChar::ReplacementCharacter);
        boundary = text.toLower().contains(QStringLiteral("claims no ownership"));
    }
    record("third_party_ownership_boundary", boundary);
}

void QaRun::check_prompt_and_platforms() {
    // The sample arrives as a finished transcription's result does.
    find<ImportPage>("import_page")._transcription_done(sample_);
    settle();
    const QString prompt = find<QPlainTextEdit>("txt_prompt").toPlainText();
    record("master_prompt", prompt.contains(QStringLiteral("ChatGPT, Claude and Gemini")) &&
                                prompt.contains(QStringLiteral("surprising local creator")));

    // The platform boxes are clicked as a user clicks them.
    go_to_page(PageHost::PagePrompt);
    settle();
    left_click(find<QCheckBox>("chk_platform_YouTube"));
    settle();
    left_click(find<QCheckBox>("chk_platform_TikTok"));
    settle();
    const QCheckBox& chapters = find<QCheckBox>("chk_chapters");
    const QCheckBox& clips = find<QCheckBox>("chk_clips");
    record("chapters_disabled",
           !chapters.isChecked() && !chapters.isEnabled() && clips.isEnabled());

    const content::ContentSettings collected = window_.session().content_settings();
    record("platform_settings",
           collected.platforms == std::vector<std::string>{"TikTok"} &&
               std::find(collected.output_types.begin(), collected.output_types.end(),
                         "YouTube Chapters") == collected.output_types.end());

    content::ContentSettings tiktok;
    tiktok.platforms = {"TikTok"};
    tiktok.output_types = {"Short Clip Candidates"};
    generation::CompletionFunction fixed_answer;
    const std::string answer = json::dump(release_qa_answer());
    fixed_answer.call = [answer](const std::string&) { return answer; };
    const generation::GeneratedOutputs outputs =
        generation::generate(sample_, tiktok, fixed_answer);
    record("platform_generation", !outputs.tiktok_captions.empty() &&
                                      outputs.youtube_titles.empty() && outputs.chapters.empty() &&
                                      !outputs.shorts_ideas.empty() &&
                                      outputs.shorts_ideas.front().start == "00:00:30");
}

void QaRun::check_exports() {
    json::Json written = json::Json::object();
    for (std::size_t position = 0; position < content::EXPORTERS.size(); ++position) {
        const content::ExportFormat& format = content::EXPORTERS[position];
        // The position in front keeps two formats with the same extension from writing to the same
        // file.
        const fs::path file = frozen_exports_ / paths::from_utf8(std::to_string(position) + "-" +
                                                                 std::string(format.extension));
        write_file_atomic(file, content::export_as(format.name, sample_));
        std::error_code ec;
        // file_size returns the largest possible number when it fails, which is greater than 0, so
        // the error code has to be looked at after it; && guarantees that order.
        written[std::string(format.name)] =
            fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
    }
    record("exports", written);
}

void QaRun::check_project_roundtrip() {
    // "Save project" clicked on the Projects page, as a user saves.
    go_to_page(PageHost::PageProjects);
    settle();
    left_click(require(window_.projects_page()->btn_save_project(), "save project button"));
    settle();
    const std::string id =
        window_.session().project() ? window_.session().project()->id : std::string();
    const std::vector<content::ProjectSummary> saved = content::list_projects();
    const auto found = std::find_if(saved.begin(), saved.end(), [&](const auto& summary) {
        return !id.empty() && summary.id == id;
    });
    bool passed = false;
    if (found != saved.end()) {
        const fs::path path = paths::from_utf8(found->path);
        window_.projects_page()->_load_project(content::load_project(path));
        settle();
        passed =
            window_.session().transcript() &&
            window_.session().transcript()->segments.size() == 3 &&
            window_.session().master_prompt().contains(QStringLiteral("surprising local creator"));
        std::error_code ec;
        fs::remove(path, ec);
    }
    record("project_roundtrip", passed);
}

void QaRun::check_model_rows() {
    record("dark_project_list", window_.styleSheet().contains(QStringLiteral("QListWidget")));
    const QComboBox& models = find<QComboBox>("cb_local_ai_model");
    record("qwen8b_selectable",
           models.count() >= 2 && models.findData(QStringLiteral("qwen3-8b")) >= 0);
    const ModelRows& rows = find<ModelRows>("model_rows");
    const auto& local_rows = rows._lam_rows();
    record("qwen8b_install_rows",
           std::count_if(local_rows.begin(), local_rows.end(), [](const LocalAiRow& row) {
               return row.model.model_id == "qwen3-8b";
           }) >= 2);
    const auto& whisper_rows = rows._wm_rows();
    record("whisper_install_rows",
           std::count_if(whisper_rows.begin(), whisper_rows.end(),
                         [](const WhisperRow& row) { return row.model_id == "medium"; }) >= 2);
}

void QaRun::check_texts_and_configuration() {
    bool clean = true;
    const StringTable& table = StringTable::shipped();
    for (const QString& key : table.keys()) {
        // The keys come from this same table, so the lookup finds its entry. The inner loop goes
        // through the texts stored under the key, not just the one in the current language.
        for (const QString& text : *table.find(key)) {
            clean = clean && !contains_install_instruction(text);
        }
    }
    // The labels are searched in addition to the table because their current text may be put
    // together at run time.
    for (const QLabel* label : window_.findChildren<QLabel*>()) {
        clean = clean && !contains_install_instruction(label->text());
    }
    record("no_pip_instructions", clean);
    record("config_fallback", !net::get_update_status(net::DEFAULT_CONFIG()).forced_update);
}

}  // namespace

// Three segments of 30 seconds fill the 90 seconds of the duration without a gap. Checks rely on
// the number of segments and on the words "surprising local creator", so change them together.
Transcript release_qa_transcript() {
    Transcript transcript;
    transcript.meta.source = "release-qa.mp4";
    transcript.meta.title = "Release QA";
    transcript.meta.language = "English";
    transcript.meta.duration = 90;
    transcript.meta.model = "release qa";
    transcript.meta.quality = "Fast";
    transcript.segments = {
        {0, 30, "A surprising local creator workflow begins.", "Speaker 1"},
        {30, 60, "The creator explains a controversial production choice.", "Speaker 2"},
        {60, 90, "The final practical result is clear and useful.", "Speaker 1"},
    };
    return transcript;
}

// The idea lies at 30 to 50 seconds, inside the second segment (30 to 60), whose production choice
// it describes. It names TikTok, the one platform check_prompt_and_platforms generates for.
json::Json release_qa_answer() {
    json::Json idea = json::Json::object();
    idea["timestamp"] = "00:00:30 - 00:00:50";
    idea["hook"] = "Controversial production choice";
    idea["why"] = "Strong standalone opinion";
    idea["caption"] = "A creator explains the choice.";
    idea["on_screen_text"] = "THE PRODUCTION CHOICE";
    idea["platforms"] = json::Json::array({"TikTok"});
    idea["confidence"] = 8;

    json::Json answer = json::Json::object();
    answer["tiktok_captions"] = "A surprising creator workflow with a clear result.";
    answer["shorts_hooks"] = "This production choice changes everything.";
    answer["hashtags"] = json::Json::array({"#creator", "#workflow"});
    answer["ctas"] = "Share your take.";
    answer["shorts_ideas"] = json::Json::array({idea});
    return answer;
}

int run_release_qa(QApplication& app, MainWindow& window, const fs::path& receipt_path,
                   const ReleaseQaOptions& options) {
    // A bare name such as "receipt.json" has an empty parent path, which cannot be created as a
    // folder; the absolute path has a real parent.
    const fs::path receipt_file = fs::absolute(receipt_path);
    fs::create_directories(receipt_file.parent_path());
    const fs::path frozen_exports = receipt_file.parent_path() / "frozen-exports";
    fs::create_directories(frozen_exports);

    QaRun run(app, window, options, frozen_exports);
    std::string error;
    try {
        run.run_checks();
    } catch (const std::exception& failure) {
        error = error_summary(failure);
    } catch (...) {
        error = "UnknownError: an error that is not an exception";
    }
    // The error is tested separately because a run that fails early may have recorded nothing but
    // passes, or nothing at all, and all_true accepts both. "passed" is added only after the
    // verdict has been formed.
    const bool passed = error.empty() && all_true(run.receipt);
    run.receipt["passed"] = passed;
    if (!error.empty()) {
        run.receipt["error"] = error;
    }
    json::write_file(receipt_file, run.receipt);

    // The window is closed after the receipt is on disk, so whatever happens during closing cannot
    // cost the results.
    window.close();
    app.processEvents();
    return passed ? 0 : 2;
}

}  // namespace clipwise::ui
