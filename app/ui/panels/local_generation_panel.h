#pragma once

// The local generation card of the prompt page: the text model and device, the install and
// repair of the local AI components, and the generation, whose result is shown in ten editable
// cards. Card edits are read back into a `GeneratedOutputs` record that keeps the provenance of
// the generation it came from and is stored in the current project.

#include <functional>
#include <map>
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

class LocalGenerationPanel : public QWidget {
    Q_OBJECT

public:
    LocalGenerationPanel(PageHost& host, WorkSession& session, QWidget* parent = nullptr);

    void retranslate();

    // Local generation.
    void _generate_local();
    void _on_generation_progress(const QString& stage);
    void _cancel_generation();
    void _end_generation_ui();
    void _on_generation_done(const generation::GeneratedOutputs& outputs);
    void _on_generation_failed(const QString& message);
    void _on_generation_stopped();
    void _on_generation_live(const generation::LiveProgress& update);
    void _on_generation_partial(const generation::GeneratedOutputs& outputs);
    // After a run that ended without a result: the cards show the record again, not the
    // unchecked fields the run had shown.
    void _show_cards_of_record();
    void _populate_generation_cards(const generation::GeneratedOutputs& outputs);
    void _clear_generation_cards();
    void _on_generation_card_edited();
    generation::GeneratedOutputs _collect_generation_outputs(
        const std::optional<generation::GeneratedOutputs>& base, bool edited) const;
    void _save_generation();
    // Asks for a clip of every clip idea in the cards (`clipsRequested`); without ideas it says
    // so. Returns how many clips it asked for.
    int render_clip_ideas();
    void _update_ai_provenance_banner(const std::optional<generation::GeneratedOutputs>& outputs);
    void _open_output_folder();
    // Empties the cards and forgets the last and the working generation (a new model, a new or
    // opened project); what the project already holds stays there.
    void forget_generations();
    // Makes a stored generation the last one and fills the cards from it; absent clears the
    // cards, the provenance banner and the generation status, and drops the working generation.
    void show_generation(const std::optional<json::Json>& generation);
    // The generation whose cards hold unsaved edits, in its stored form; absent when none.
    std::optional<json::Json> working_generation() const;
    // The provenance of the last local generation; absent when there is none.
    std::optional<json::Json> last_generation_provenance() const;

    // Local AI model and device selection, and the component status line.
    QString _local_ai_device_mode() const;
    generation::TextModel _selected_local_model() const;
    void _on_local_ai_model_changed();
    void _on_local_ai_device_changed();
    void _refresh_local_ai_status();
    // Rebuilds the model combo box from the catalogue, keeping the selection by model id.
    void rebuild_model_items();
    // The GGUF file of the user's own that is selected; none while a catalogue model is.
    std::optional<generation::OwnTextModel> selected_own_model() const;
    // The catalogue entry offered under `model_id`; the first entry otherwise.
    const generation::TextModel& offered_model(const std::string& model_id) const;

    // The text models offered; the program offers its catalogue, tests add their own model.
    std::vector<generation::TextModel> catalogue = generation::MODELS;
    // Whether generations hand the runner the answer grammar; tests switch it off for the test
    // models that can only repeat their one answer.
    bool constrain_answers = true;
    // The install and repair of the local AI components (its buttons sit on this card).
    LocalAiInstaller* local_ai = nullptr;
    // "Use a GGUF file…" and the selected own model's name, size and digest.
    OwnTextModelRow* own_gguf = nullptr;

    // State.
    std::optional<generation::GeneratedOutputs> _last_generation;
    std::optional<generation::GeneratedOutputs> _working_generation;
    bool _loading_generation_cards = false;
    bool _preview_shown = false;
    bool _generation_active = false;
    std::map<std::string, QPlainTextEdit*> _gen_cards;
    std::map<std::string, std::pair<QLabel*, QString>> _gen_card_labels;
    QPointer<QMessageBox> _local_ai_dialog;

    // The widgets whose object names are style names; every other control of the card is
    // found by its member name as object name.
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

signals:
    // The user chose another local text model.
    void localModelChanged();
    // Clips of these ranges should be queued, in this order.
    void clipsRequested(const std::vector<clipwise::ui::ClipRequest>& clips);

private:
    QWidget* _build_local_ai_card();
    void fill_device_items();
    void add_own_model_items();
    void select_model(const QString& model_id);
    void set_local_ai_subtitle();
    void show_fallback();
    QString t(const char* key) const;

    PageHost& host_;
    WorkSession& session_;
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
