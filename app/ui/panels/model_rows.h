#pragma once

// The model rows: one row per Whisper model and one per local text model, each a label with the
// model's state and the buttons that install, repair, remove it or open its folder. The window
// has two sets, refreshed together: a compact one in the readiness panel of the start page
// (install buttons only) and a full one on the settings page.

#include <functional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "core/generation/text_models.h"
#include "core/speech/whisper_models.h"

class QBoxLayout;
class QLabel;
class QPushButton;

namespace clipwise::ui {

class WorkSession;

// The Whisper models as the rows offer them, in quality order ("Fast", "Balanced", "Better").
const std::vector<speech::WhisperModelInfo>& WHISPER_TIERS();

struct WhisperRow {
    std::string model_id;
    QLabel* label = nullptr;
    QPushButton* install = nullptr;
    QPushButton* remove = nullptr;  // absent in the readiness panel
    speech::WhisperModelInfo tier;
};

struct LocalAiRow {
    generation::TextModel model;
    QLabel* label = nullptr;
    QPushButton* install = nullptr;
    // The full rows only.
    QPushButton* repair = nullptr;
    QPushButton* remove = nullptr;
    QPushButton* open_folder = nullptr;
};

// What the rows ask of the window's state.
struct ModelRowQueries {
    // The Whisper model of the quality selected on the start page.
    std::function<std::string()> selected_whisper_model;
    // The Whisper model being downloaded; empty when none.
    std::function<QString()> whisper_installing_id;
    // The local model selected on the prompt page.
    std::function<std::string()> selected_local_model_id;
    // The local model whose setup is active; empty when none.
    std::function<std::string()> local_ai_setup_model_id;
    // A local AI installation is being confirmed or runs.
    std::function<bool()> local_ai_install_busy;
};

// The rows' buttons ask for their action by signal, with the model id; the window passes the
// request to the installer that does it.
class ModelRows : public QObject {
    Q_OBJECT

public:
    explicit ModelRows(WorkSession& session, QObject* parent = nullptr);

    // What the rows show depends on the pages' state; the window answers.
    void set_queries(ModelRowQueries queries);

    // Builds a row at the end of `layout` (the readiness panel's and the settings page's).
    void _add_whisper_row(QBoxLayout* layout, const speech::WhisperModelInfo& tier,
                          bool with_remove);
    void _add_local_ai_row(QBoxLayout* layout, const generation::TextModel& model, bool full);

    // Every row of both sets, in the order they were built: the readiness panel's first. Read
    // only; the buttons are there to be clicked.
    const std::vector<WhisperRow>& _wm_rows() const { return wm_rows_; }
    const std::vector<LocalAiRow>& _lam_rows() const { return lam_rows_; }

public slots:
    void _refresh_whisper_manager_rows();
    void _refresh_local_ai_rows();

signals:
    void whisperInstallRequested(const QString& model_id);
    void whisperRemovalRequested(const QString& model_id);
    // A local AI install (or with `repair`, its repair) of a text model.
    void localSetupRequested(bool repair, const QString& model_id);
    void localRemovalRequested(const QString& model_id);
    void localFolderRequested(const QString& model_id);

private:
    QString t(const char* key) const;

    WorkSession& session_;
    ModelRowQueries queries_;
    std::vector<WhisperRow> wm_rows_;
    std::vector<LocalAiRow> lam_rows_;
};

}  // namespace clipwise::ui
