#include "ui/pages/projects_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/interrupts.h"
#include "core/base/logging.h"
#include "core/base/path_text.h"
#include "core/base/platform.h"
#include "core/content/transcript_editing.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/qt_text.h"
#include "ui/style.h"
#include "ui/work_session.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

// The logger is built on the first call and shared by later ones.
const logging::Logger& log() {
    static const logging::Logger logger = logging::get_logger("app.ui.projects");
    return logger;
}

// Stored content settings apply only when every key still names a field: a map from another
// version of the settings would otherwise be half applied.
bool fits_content_settings(const json::Json& stored) {
    // A default-constructed settings object supplies the set of known keys. Only keys are
    // compared, not their values, and a stored map that lacks some of them still fits; a single
    // unknown key rejects the map.
    const json::Json known = content::ContentSettings{}.to_dict();
    for (const auto& [key, value] : stored.items()) {
        if (!known.contains(key)) {
            return false;
        }
    }
    return true;
}

// The item text: the name, and the date and minute of the last save when there is one.
QString list_item_text(const content::ProjectSummary& summary) {
    QString text = q(summary.name);
    if (!summary.updated.empty()) {
        // Cuts the saved time to its first 16 characters and swaps the T for a space:
        // "2024-05-01T10:20:30" becomes "2024-05-01 10:20".
        text += QStringLiteral("   \u00B7   ") +
                q(summary.updated).left(16).replace(QLatin1Char('T'), QLatin1Char(' '));
    }
    return text;
}

}  // namespace

ProjectsPage::ProjectsPage(PageHost& host, WorkSession& session, QWidget* parent)
    : QWidget(parent), host_(host), session_(session) {
    setObjectName(QStringLiteral("projects_page"));
    // The status line says whether the work holds unsaved changes.
    connect(&session_, &WorkSession::dirtyChanged, this, [this] { _update_project_status(); });
    ask = [this](const QString& title, const QString& text, bool default_yes) {
        return QMessageBox::question(
                   host_.dialog_parent(), title, text, QMessageBox::Yes | QMessageBox::No,
                   default_yes ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 8, 8);
    layout->setSpacing(16);

    Card top = _card();
    lbl_projects_head_ = named_label(names::sectionTitle);
    lbl_projects_sub_ = named_label(names::subheading);
    lbl_projects_sub_->setWordWrap(true);
    top.layout->addWidget(lbl_projects_head_);
    top.layout->addWidget(lbl_projects_sub_);
    auto* actions = new QHBoxLayout;
    btn_new_project_ = new QPushButton;
    btn_new_project_->setObjectName(QLatin1String(names::secondary));
    btn_save_project_ = new QPushButton;
    btn_save_project_->setObjectName(QLatin1String(names::actionPrimary));
    lbl_project_status_ = new QLabel;
    lbl_project_status_->setObjectName(QStringLiteral("lbl_project_status"));
    lbl_project_status_->setStyleSheet(
        QStringLiteral("color:%1;").arg(QLatin1String(style::TEXT_DIM)));
    actions->addWidget(btn_new_project_);
    actions->addWidget(btn_save_project_);
    actions->addStretch(1);
    actions->addWidget(lbl_project_status_);
    top.layout->addLayout(actions);
    layout->addWidget(top.frame);

    Card recent = _card();
    lbl_recent_projects_ = named_label(names::sectionTitle);
    recent.layout->addWidget(lbl_recent_projects_);
    list_projects_ = new QListWidget;
    list_projects_->setObjectName(QStringLiteral("list_projects"));
    list_projects_->setMinimumHeight(220);
    recent.layout->addWidget(list_projects_, 1);
    lbl_projects_empty_ = named_label(names::legal);
    lbl_projects_empty_->setWordWrap(true);
    recent.layout->addWidget(lbl_projects_empty_);
    auto* list_actions = new QHBoxLayout;
    btn_open_project_ = new QPushButton;
    btn_open_project_->setObjectName(QLatin1String(names::secondary));
    btn_delete_project_ = new QPushButton;
    btn_delete_project_->setObjectName(QLatin1String(names::dangerSecondary));
    list_actions->addWidget(btn_open_project_);
    list_actions->addWidget(btn_delete_project_);
    list_actions->addStretch(1);
    recent.layout->addLayout(list_actions);
    layout->addWidget(recent.frame, 1);

    connect(btn_new_project_, &QPushButton::clicked, this, [this] { _new_project(); });
    connect(btn_save_project_, &QPushButton::clicked, this, [this] { _save_current_project(); });
    connect(btn_open_project_, &QPushButton::clicked, this, [this] { _open_selected_project(); });
    connect(btn_delete_project_, &QPushButton::clicked, this,
            [this] { _delete_selected_project(); });
    connect(list_projects_, &QListWidget::itemDoubleClicked, this,
            [this] { _open_selected_project(); });
}

QString ProjectsPage::t(const char* key) const {
    return session_.translator().t(QLatin1String(key));
}

void ProjectsPage::retranslate() {
    lbl_projects_head_->setText(t("projects_heading"));
    lbl_projects_sub_->setText(t("projects_sub"));
    btn_new_project_->setText(t("new_project"));
    btn_save_project_->setText(t("save_project"));
    lbl_recent_projects_->setText(t("recent_projects"));
    lbl_projects_empty_->setText(t("no_projects"));
    btn_open_project_->setText(t("open_project"));
    btn_delete_project_->setText(t("delete_project"));
    set_accessible(list_projects_, t("recent_projects"));
    _refresh_recent_projects();
    _update_project_status();
}

bool ProjectsPage::_has_saveable_content() {
    const auto& transcript = session_.transcript();
    return (transcript && !transcript->segments.empty()) ||
           !session_.master_prompt().trimmed().isEmpty();
}

QString ProjectsPage::_project_display_name() {
    return session_.project_display_name();
}

content::Project& ProjectsPage::_capture_into_project(content::Project& project) {
    if (const std::optional<Transcript> working = session_.working_transcript()) {
        project.set_transcript(*working);
    }
    const MediaInput& input = session_.media_input();
    if (!input.source.isEmpty()) {
        project.source = input.source.toStdString();
        project.source_type = input.source_type.toStdString();
    }
    try {
        project.prompt_settings = session_.content_settings().to_dict();
    } catch (const std::exception& error) {
        log().warning(std::string("Content settings not captured: ") + error.what());
    }
    project.generated_prompt = session_.master_prompt().toStdString();
    if (std::optional<json::Json> generation =
            working_generation ? working_generation() : std::nullopt) {
        project.upsert_generation(std::move(*generation));
    }
    if (project.name.empty() || project.name == WorkSession::kUntitled) {
        project.name = _project_display_name().toStdString();
    }
    return project;
}

void ProjectsPage::_autosave_now() {
    if (!_has_saveable_content()) {
        return;
    }
    try {
        autosave_slot_.write(_capture_into_project(session_.project_or_new()));
    } catch (const std::exception& error) {
        // The next change tries again; an autosave never interrupts the user.
        log().warning(std::string("Autosave failed: ") + error.what());
        return;
    }
    _update_project_status(/*autosaved=*/true);
}

bool ProjectsPage::save_work() {
    content::Project& project = _capture_into_project(session_.project_or_new());
    std::filesystem::path written;
    try {
        written = content::save_project(project);
    } catch (const std::exception& error) {
        host_._warn(fill_placeholders(t("project_save_failed_fmt"),
                                      {{QStringLiteral("msg"), q(error.what())}}));
        return false;
    }
    session_.set_dirty(false);
    autosave_slot_.clear();
    _refresh_recent_projects();
    _update_project_status();
    host_._set_status(
        fill_placeholders(t("project_saved_fmt"), {{QStringLiteral("name"), q(project.name)}}) +
        QStringLiteral(" \u00B7 ") + platform::to_qstring(written));
    return true;
}

void ProjectsPage::_save_current_project() {
    if (!_has_saveable_content()) {
        // The message box appears only while this page is showing; the status text is set in
        // either case.
        if (isVisible()) {
            QMessageBox::information(host_.dialog_parent(), t("save_project"),
                                     t("project_nothing_to_save"));
        }
        host_._set_status(t("project_nothing_to_save"));
        return;
    }
    save_work();
}

void ProjectsPage::_new_project() {
    bool keep_recovery = false;
    if (session_.is_dirty() && _has_saveable_content() &&
        ask(t("save_project"), t("project_unsaved"), /*default_yes=*/true)) {
        // A failed save keeps the recovery slot, so the work it holds can still come back.
        keep_recovery = !save_work();
    }
    session_.set_project(std::nullopt);
    session_.set_transcript(std::nullopt);
    session_.set_media_input(MediaInput{});
    emit transcriptTextReplaced(QString());
    session_.set_master_prompt(QString());
    emit generationLoaded(std::nullopt);
    session_.set_dirty(false);
    if (!keep_recovery) {
        autosave_slot_.clear();
    }
    _update_project_status();
    host_._select_page(PageHost::PageStart);
}

void ProjectsPage::_open_selected_project() {
    QListWidgetItem* item = list_projects_->currentItem();
    if (item == nullptr) {
        host_._set_status(t("project_select_first"));
        return;
    }
    std::optional<content::Project> project;
    try {
        project = content::load_project(platform::to_path(item->data(Qt::UserRole).toString()));
    } catch (const std::exception& error) {
        host_._warn(q(error.what()));
        return;
    }
    const QString name = q(project->name);
    _load_project(std::move(*project));
    host_._set_status(fill_placeholders(t("project_opened_fmt"), {{QStringLiteral("name"), name}}));
}

void ProjectsPage::_load_project(content::Project loaded) {
    emit generationLoaded(std::nullopt);
    session_.set_transcript(loaded.get_transcript());
    session_.set_project(std::move(loaded));
    const content::Project& project = *session_.project();

    MediaInput input;
    input.source = q(project.source);
    input.source_type =
        project.source_type.empty() ? QStringLiteral("file") : q(project.source_type);
    const json::Json& meta = project.source_meta;
    const std::string title =
        meta.is_object() && meta.contains("title") && meta["title"].is_string()
            ? meta["title"].get<std::string>()
            : std::string();
    input.title = q(title.empty() ? project.name : title);
    session_.set_media_input(std::move(input));

    const Transcript& transcript = *session_.transcript();
    emit transcriptTextReplaced(transcript.segments.empty()
                                    ? QString()
                                    : q(content::editor_text(transcript, project.speaker_names)));
    if (project.prompt_settings.is_object() && !project.prompt_settings.empty() &&
        fits_content_settings(project.prompt_settings)) {
        session_.set_content_settings(content::ContentSettings::from_dict(project.prompt_settings));
    }
    session_.set_master_prompt(q(project.generated_prompt));
    emit generationLoaded(project.latest_generation());

    session_.set_dirty(false);
    _update_project_status();
    host_._select_page(project.generated_prompt.empty() ? PageHost::PageTranscript
                                                        : PageHost::PagePrompt);
}

void ProjectsPage::_delete_selected_project() {
    QListWidgetItem* item = list_projects_->currentItem();
    if (item == nullptr) {
        host_._set_status(t("project_select_first"));
        return;
    }
    if (!ask(t("delete_project"), t("confirm_delete_project"), /*default_yes=*/false)) {
        return;
    }
    try {
        content::delete_project(platform::to_path(item->data(Qt::UserRole).toString()));
    } catch (const std::exception& error) {
        host_._warn(q(error.what()));
        return;
    }
    _refresh_recent_projects();
    host_._set_status(t("project_deleted"));
}

void ProjectsPage::_refresh_recent_projects() {
    list_projects_->clear();
    std::vector<content::ProjectSummary> summaries;
    try {
        summaries = content::list_projects();
    } catch (const std::exception& error) {
        log().warning(std::string("Projects not listed: ") + error.what());
    }
    for (const content::ProjectSummary& summary : summaries) {
        auto* item = new QListWidgetItem(list_item_text(summary), list_projects_);
        item->setData(Qt::UserRole, q(summary.path));
    }
    lbl_projects_empty_->setVisible(summaries.empty());
}

void ProjectsPage::_update_project_status(bool autosaved) {
    QString status;
    if (!session_.project() && !_has_saveable_content()) {
        status = t("project_none_open");
    } else if (autosaved) {
        status = t("project_autosaved") + QStringLiteral(" \u00B7 ") +
                 QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    } else if (session_.is_dirty()) {
        status = t("project_unsaved");
    } else if (session_.project()) {
        status = q(session_.project()->name);
    }
    lbl_project_status_->setText(status);
}

void ProjectsPage::_maybe_offer_recovery() {
    try {
        // Only the work of a window that is gone: a running one keeps its slot to itself.
        std::optional<content::AutosaveSlot::LeftWork> left = autosave_slot_.take_over_left_work();
        if (!left) {
            return;
        }
        if (!left->project) {
            // Offering it would restore nothing. It is kept under another name, where it is
            // not offered again.
            std::filesystem::path kept = left->path;
            try {
                kept = autosave_slot_.set_aside_unreadable();
            } catch (const std::exception& error) {
                log().warning(error.what());
            }
            log().warning("The autosaved work in " + paths::to_utf8(left->path) +
                          " could not be read; it is kept as " + paths::to_utf8(kept) + ".");
            host_._show_notice(
                t("recovery_unreadable_title"),
                fill_placeholders(t("recovery_unreadable_fmt"),
                                  {{QStringLiteral("path"), platform::to_qstring(kept)}}));
            return;
        }
        log().info("Offering to restore autosaved work.");
        if (!ask(t("recovery_title"), t("recovery_body"), /*default_yes=*/true)) {
            // A question closed because the program is ending was not answered.
            if (!interrupts::requested()) {
                autosave_slot_.clear();
            }
            return;
        }
        _load_project(std::move(*left->project));
        session_.set_dirty(true);
        _update_project_status();
    } catch (const std::exception& error) {
        // The window starts normally whatever the slot holds.
        log().warning(std::string("Recovery failed: ") + error.what());
    }
}

}  // namespace clipwise::ui
