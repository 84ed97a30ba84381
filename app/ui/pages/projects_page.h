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

class ProjectsPage : public QWidget {
public:
    // The name a project has until it gets a better one.
    static constexpr const char* kUntitled = "Untitled project";

    explicit ProjectsPage(PageHost& host, QWidget* parent = nullptr);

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

    QLabel* lbl_projects_head = nullptr;
    QLabel* lbl_projects_sub = nullptr;
    QPushButton* btn_new_project = nullptr;
    QPushButton* btn_save_project = nullptr;
    QLabel* lbl_project_status = nullptr;
    QLabel* lbl_recent_projects = nullptr;
    QListWidget* list_projects = nullptr;
    QLabel* lbl_projects_empty = nullptr;
    QPushButton* btn_open_project = nullptr;
    QPushButton* btn_delete_project = nullptr;

private:
    QString t(const char* key) const;
    // Saves the captured work; false (after the warning) when the file could not be written.
    bool save_work();

    PageHost& host_;
    // This window's recovery slot; another running window has its own.
    content::AutosaveSlot autosave_slot_;
};

}  // namespace clipwise::ui
