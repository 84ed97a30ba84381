#pragma once

// The projects page and the life of the work behind it: unsaved-change tracking, the autosave
// into this window's recovery slot, the recovery offer at the first show, and saving, starting,
// opening and deleting projects. A project captures the working transcript, where the media
// came from, the content settings, the master prompt and a generation with unsaved card edits.

#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

#include "core/content/autosave_slots.h"
#include "core/content/projects.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace clipwise::ui {

class PageHost;
class WorkSession;

class ProjectsPage : public QWidget {
    Q_OBJECT

public:
    ProjectsPage(PageHost& host, WorkSession& session, QWidget* parent = nullptr);

    void retranslate();

    // The work state.
    bool _has_saveable_content();
    QString _project_display_name();
    content::Project& _capture_into_project(content::Project& project);
    void _autosave_now();
    void _maybe_offer_recovery();

    // The page's actions.
    void _save_current_project();
    void _new_project();
    void _open_selected_project();
    // Takes the project by value: a recovered or opened project is moved in, not copied.
    void _load_project(content::Project project);
    void _delete_selected_project();
    void _refresh_recent_projects();
    void _update_project_status(bool autosaved = false);

    // Asks a Yes/No question; tests may answer without a box. The default answer is given.
    std::function<bool(const QString& title, const QString& text, bool default_yes)> ask;
    // The generation whose cards hold unsaved edits, in its stored form; absent when none.
    std::function<std::optional<json::Json>()> working_generation;

    // The widgets whose object names are style names, under their documented names; the
    // status label (`lbl_project_status`) and the list (`list_projects`) are found by name.
    QPushButton* btn_save_project() const { return btn_save_project_; }
    QLabel* lbl_projects_empty() const { return lbl_projects_empty_; }

signals:
    // The editor shows `text` in place of what it held.
    void transcriptTextReplaced(const QString& text);
    // The generation cards show `generation` (a stored generation), or nothing when absent.
    void generationLoaded(const std::optional<json::Json>& generation);

private:
    QString t(const char* key) const;
    // Saves the captured work; false (after the warning) when the file could not be written.
    bool save_work();

    PageHost& host_;
    WorkSession& session_;
    QLabel* lbl_projects_head_ = nullptr;
    QLabel* lbl_projects_sub_ = nullptr;
    QPushButton* btn_new_project_ = nullptr;
    QPushButton* btn_save_project_ = nullptr;
    QLabel* lbl_project_status_ = nullptr;
    QLabel* lbl_recent_projects_ = nullptr;
    QListWidget* list_projects_ = nullptr;
    QLabel* lbl_projects_empty_ = nullptr;
    QPushButton* btn_open_project_ = nullptr;
    QPushButton* btn_delete_project_ = nullptr;
    // This window's recovery slot; another running window has its own.
    content::AutosaveSlot autosave_slot_;
};

}  // namespace clipwise::ui
