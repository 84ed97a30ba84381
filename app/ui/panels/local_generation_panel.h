#pragma once

// The local generation card of the prompt page: the text model and device, the install and
// repair of the local AI components, and the generation, whose result is shown in ten editable
// cards. Card edits are read back into a `GeneratedOutputs` record that keeps the provenance of
// the generation it came from and is stored in the current project.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/generation/generator.h"
#include "core/generation/output_records.h"
#include "core/generation/own_text_models.h"
#include "core/generation/runner_runtime.h"
#include "core/generation/text_models.h"
#include "ui/panels/clips_panel.h"
#include "ui/workers/generation_worker.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace clipwise::ui {

class LocalAiInstaller;
class OwnTextModelRow;
class PageHost;
class WorkSession;

// One of the ten result cards: the record field it shows, its label's key and the editor's
// minimum height.
struct GenerationCard {
    const char* key;
    const char* label_key;
    int min_height;
};
extern const std::vector<GenerationCard> GENERATION_CARDS;

// Every control without a style name carries its member name as object name (`cb_local_ai_model`,
// `lbl_generation_status`, ...); the ten result editors are named `txt_gen_` + their record
// field (`txt_gen_chapters`). The style-named buttons and labels have accessors.
class LocalGenerationPanel : public QWidget {
    Q_OBJECT

public:
    LocalGenerationPanel(PageHost& host, WorkSession& session, QWidget* parent = nullptr);

    void retranslate();

    // Follows a generation that was just built: the card shows its progress and result, and it
    // runs in the session's generation slot. "Generate locally" starts every run through here
    // once its checks pass; tests hand it a worker that plays a recorded run.
    void follow_generation(std::unique_ptr<workers::GenerationWorker> worker);
    // A generation runs (from its start until its ending has been shown).
    bool generation_active() const { return generation_active_; }

    // Empties the cards and forgets the last and the working generation (a new model, a new or
    // opened project); what the project already holds stays there.
    void forget_generations();
    // Makes a stored generation the last one and fills the cards from it; absent clears the
    // cards, the provenance banner and the generation status, and drops the working generation.
    void show_generation(const std::optional<json::Json>& generation);
    // The last generation, as made or as last saved; absent when there is none.
    const std::optional<generation::GeneratedOutputs>& last_generation() const {
        return last_generation_;
    }
    // The generation whose cards hold unsaved edits; absent when none.
    const std::optional<generation::GeneratedOutputs>& edited_generation() const {
        return working_generation_;
    }
    // The same in its stored form.
    std::optional<json::Json> working_generation() const;
    // The provenance of the last local generation; absent when there is none.
    std::optional<json::Json> last_generation_provenance() const;

    // The card's choices of text model and device.
    QString _local_ai_device_mode() const;
    generation::TextModel _selected_local_model() const;
    // The GGUF file of the user's own that is selected; none while a catalogue model is.
    std::optional<generation::OwnTextModel> selected_own_model() const;
    // The catalogue entry offered under `model_id`; the first entry otherwise.
    const generation::TextModel& offered_model(const std::string& model_id) const;

    // The text models offered; the program offers its catalogue, tests add their own model.
    // The model list is rebuilt, keeping the selection by model id.
    void set_catalogue(std::vector<generation::TextModel> catalogue);
    const std::vector<generation::TextModel>& catalogue() const { return catalogue_; }
    // Whether generations hand the runner the answer grammar; tests switch it off for the test
    // models that can only repeat their one answer.
    void set_constrain_answers(bool constrain) { constrain_answers_ = constrain; }

    // The install and repair of the local AI components (its buttons sit on this card).
    LocalAiInstaller* local_ai() const { return local_ai_; }
    // "Use a GGUF file…" and the selected own model's name, size and digest.
    OwnTextModelRow* own_gguf() const { return own_gguf_; }

    // The object name of the box that offers to install or repair a missing model.
    static constexpr const char* kMissingModelBoxName = "local_ai_missing_model";

    QLabel* lbl_local_ai_title() const { return lbl_local_ai_title_; }
    QLabel* lbl_local_ai_sub() const { return lbl_local_ai_sub_; }
    QLabel* lbl_local_ai_components() const { return lbl_local_ai_components_; }
    QPushButton* btn_setup_local_ai() const { return btn_setup_local_ai_; }
    QPushButton* btn_repair_local_ai() const { return btn_repair_local_ai_; }
    QPushButton* btn_cancel_setup() const { return btn_cancel_setup_; }
    QPushButton* btn_generate_local() const { return btn_generate_local_; }
    QPushButton* btn_cancel_generation() const { return btn_cancel_generation_; }
    QPushButton* btn_save_generation() const { return btn_save_generation_; }
    QPushButton* btn_open_output_folder() const { return btn_open_output_folder_; }
    QPushButton* btn_render_ideas() const { return btn_render_ideas_; }
    QLabel* lbl_ai_provenance() const { return lbl_ai_provenance_; }

public slots:
    // The component status line, and whether "Generate locally" may be pressed.
    void _refresh_local_ai_status();

signals:
    // The user chose another local text model.
    void localModelChanged();
    // Clips of these ranges should be queued, in this order.
    void clipsRequested(const std::vector<clipwise::ui::ClipRequest>& clips);
    // A generation began to run.
    void generationStarted();
    // A generation ended (a result, a partial result, a stop or a failure) and the card shows
    // how.
    void generationEnded();
    // The cards' content was stored in the project as the last generation.
    void generationSaved();

private slots:
    void _generate_local();
    void _cancel_generation();
    void _save_generation();
    void _open_output_folder();
    // Asks for a clip of every clip idea in the cards (`clipsRequested`); without ideas it says
    // so.
    void _render_clip_ideas();
    void _on_generation_progress(const QString& stage);
    void _on_generation_live(const generation::LiveProgress& update);
    void _on_generation_done(const generation::GeneratedOutputs& outputs);
    void _on_generation_partial(const generation::GeneratedOutputs& outputs);
    void _on_generation_failed(const QString& message);
    void _on_generation_stopped();
    void _on_generation_card_edited();
    void _on_local_ai_model_changed();
    void _on_local_ai_device_changed();

private:
    QWidget* _build_local_ai_card();
    void _end_generation_ui();
    // The card after a run that gave a result (whole or partial): the cards, the record in the
    // project, the status with the first warnings.
    void show_result(const generation::GeneratedOutputs& outputs);
    // After a run that ended without a result: the cards show the record again, not the
    // unchecked fields the run had shown.
    void _show_cards_of_record();
    void _populate_generation_cards(const generation::GeneratedOutputs& outputs);
    void _clear_generation_cards();
    generation::GeneratedOutputs _collect_generation_outputs(
        const std::optional<generation::GeneratedOutputs>& base, bool edited) const;
    void _update_ai_provenance_banner(const std::optional<generation::GeneratedOutputs>& outputs);
    // Rebuilds the model combo box from the catalogue, keeping the selection by model id.
    void rebuild_model_items();
    void fill_device_items();
    void add_own_model_items();
    void select_model(const QString& model_id);
    void set_local_ai_subtitle();
    void show_fallback();
    QString t(const char* key) const;

    PageHost& host_;
    WorkSession& session_;
    std::vector<generation::TextModel> catalogue_ = generation::MODELS;
    bool constrain_answers_ = true;
    LocalAiInstaller* local_ai_ = nullptr;
    OwnTextModelRow* own_gguf_ = nullptr;

    std::optional<generation::GeneratedOutputs> last_generation_;
    std::optional<generation::GeneratedOutputs> working_generation_;
    bool loading_generation_cards_ = false;
    bool preview_shown_ = false;
    bool generation_active_ = false;
    std::map<std::string, QPlainTextEdit*> gen_cards_;
    std::map<std::string, std::pair<QLabel*, QString>> gen_card_labels_;
    QPointer<QMessageBox> local_ai_dialog_;

    QLabel* lbl_local_ai_title_ = nullptr;
    QLabel* lbl_local_ai_sub_ = nullptr;
    QLabel* lbl_local_ai_components_ = nullptr;
    QLabel* lbl_local_ai_model_ = nullptr;
    QComboBox* cb_local_ai_model_ = nullptr;
    QLabel* lbl_local_ai_device_mode_ = nullptr;
    QComboBox* cb_local_ai_device_ = nullptr;
    QPushButton* btn_setup_local_ai_ = nullptr;
    QPushButton* btn_repair_local_ai_ = nullptr;
    QPushButton* btn_cancel_setup_ = nullptr;
    QPushButton* btn_generate_local_ = nullptr;
    QPushButton* btn_cancel_generation_ = nullptr;
    QPushButton* btn_save_generation_ = nullptr;
    QPushButton* btn_open_output_folder_ = nullptr;
    QPushButton* btn_render_ideas_ = nullptr;
    QLabel* lbl_generation_status_ = nullptr;
    QProgressBar* progress_local_ai_ = nullptr;
    QLabel* lbl_ai_provenance_ = nullptr;
};

}  // namespace clipwise::ui
