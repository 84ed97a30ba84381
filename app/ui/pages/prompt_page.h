#pragma once

// The prompt page: the content settings (platforms, output types, counts, output language,
// style, thumbnail options and, in Pro mode, extra instructions), the master prompt for outside
// AI assistants (build, copy, export), and the local generation with the selected text model,
// whose result is shown in ten editable cards. Card edits are read back into a
// `GeneratedOutputs` record that keeps the provenance of the generation it came from and is
// stored in the current project.

#include <chrono>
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

#include "core/content/content_settings.h"
#include "core/generation/generator.h"
#include "core/generation/output_records.h"
#include "core/generation/runner_runtime.h"
#include "core/generation/text_models.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace clipwise::ui {

class LocalAiInstaller;
class PageHost;

// One of the ten result cards: the record field it shows, its label's key and the editor's
// minimum height.
struct GenerationCard {
    const char* key;
    const char* label_key;
    int min_height;
};
extern const std::vector<GenerationCard> GENERATION_CARDS;

class PromptPage : public QWidget {
public:
    // How long "Copied!" stays on the copy button.
    static constexpr std::chrono::milliseconds kCopiedShownFor{2500};

    explicit PromptPage(PageHost& host, QWidget* parent = nullptr);

    void retranslate();

    // Content settings.
    content::ContentSettings _collect_content_settings() const;
    void _apply_content_settings(const content::ContentSettings& settings);
    void _sync_platform_output_controls();

    // Master prompt.
    void _generate_prompt(bool show_warning = true);
    void _copy_prompt();
    void _export_prompt(const QString& extension);
    // Builds the prompt again from the current transcript and content settings when the box
    // still holds the prompt as built, so that a copy or an export carries the edits made since;
    // text typed into the box stays as it is.
    void _refresh_built_prompt();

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
    void _update_ai_provenance_banner(const std::optional<generation::GeneratedOutputs>& outputs);
    void _open_output_folder();
    // Empties the cards and forgets the last and the working generation (a new model, a new or
    // opened project); what the project already holds stays there.
    void forget_generations();

    // Local AI model and device selection, and the component status line.
    QString _local_ai_device_mode() const;
    generation::TextModel _selected_local_model() const;
    void _on_local_ai_model_changed();
    void _on_local_ai_device_changed();
    void _refresh_local_ai_status();
    // Rebuilds the model combo box from the catalogue, keeping the selection by model id.
    void rebuild_model_items();

    // The text models offered; the program offers its catalogue, tests add their own model.
    std::vector<generation::TextModel> catalogue = generation::MODELS;
    // Whether generations hand the runner the answer grammar; tests switch it off for the test
    // models that can only repeat their one answer.
    bool constrain_answers = true;
    // Asks where to save the prompt; tests answer without a dialog. Empty: cancelled.
    std::function<QString(const QString& title, const QString& default_path, const QString& filter)>
        ask_save_path;

    // The install and repair of the local AI components (its buttons sit on this card).
    LocalAiInstaller* local_ai = nullptr;

    // State.
    std::optional<generation::GeneratedOutputs> _last_generation;
    std::optional<generation::GeneratedOutputs> _working_generation;
    bool _loading_generation_cards = false;
    bool _preview_shown = false;
    bool _generation_active = false;
    // The master prompt as last built, while the box still shows it unchanged; see
    // _refresh_built_prompt.
    std::optional<QString> _built_prompt;
    std::map<std::string, QPlainTextEdit*> _gen_cards;
    std::map<std::string, std::pair<QLabel*, QString>> _gen_card_labels;
    QPointer<QMessageBox> _local_ai_dialog;

    // Content settings card.
    QLabel* lbl_content_setup = nullptr;
    QLabel* lbl_platforms = nullptr;
    std::map<std::string, QCheckBox*> platform_checks;
    QLabel* lbl_output_type = nullptr;
    QCheckBox* chk_chapters = nullptr;
    QCheckBox* chk_clips = nullptr;
    QLabel* lbl_num_chapters = nullptr;
    QSpinBox* sp_chapters = nullptr;
    QLabel* lbl_num_titles = nullptr;
    QSpinBox* sp_titles = nullptr;
    QLabel* lbl_num_hashtags = nullptr;
    QSpinBox* sp_hashtags = nullptr;
    QLabel* lbl_out_lang = nullptr;
    QComboBox* cb_out_lang = nullptr;
    QLabel* lbl_style = nullptr;
    QComboBox* cb_style = nullptr;
    QLabel* lbl_thumb = nullptr;
    QCheckBox* chk_thumb = nullptr;
    QLabel* lbl_thumb_fmt = nullptr;
    QComboBox* cb_thumb_fmt = nullptr;
    QLabel* lbl_thumb_style = nullptr;
    QComboBox* cb_thumb_style = nullptr;
    QFrame* extra_card = nullptr;  // shown in Pro mode only
    QLabel* lbl_extra = nullptr;
    QLabel* lbl_extra_hint = nullptr;
    QPlainTextEdit* txt_extra = nullptr;

    // Master prompt card.
    QLabel* lbl_prompt_head = nullptr;
    QLabel* lbl_prompt_sub = nullptr;
    QCheckBox* chk_include = nullptr;
    QPushButton* btn_generate = nullptr;
    QPlainTextEdit* txt_prompt = nullptr;
    QPushButton* btn_copy = nullptr;
    QPushButton* btn_prompt_txt = nullptr;
    QPushButton* btn_prompt_md = nullptr;

    // Local AI card.
    QLabel* lbl_local_ai_title = nullptr;
    QLabel* lbl_local_ai_sub = nullptr;
    QLabel* lbl_local_ai_components = nullptr;
    QLabel* lbl_local_ai_model = nullptr;
    QComboBox* cb_local_ai_model = nullptr;
    QLabel* lbl_local_ai_device_mode = nullptr;
    QComboBox* cb_local_ai_device = nullptr;
    QPushButton* btn_setup_local_ai = nullptr;
    QPushButton* btn_repair_local_ai = nullptr;
    QPushButton* btn_cancel_setup = nullptr;
    QPushButton* btn_generate_local = nullptr;
    QPushButton* btn_cancel_generation = nullptr;
    QPushButton* btn_save_generation = nullptr;
    QPushButton* btn_open_output_folder = nullptr;
    QLabel* lbl_generation_status = nullptr;
    QProgressBar* progress_local_ai = nullptr;
    QLabel* lbl_ai_provenance = nullptr;

private:
    QWidget* build_settings_card();
    QWidget* build_prompt_card();
    QWidget* _build_local_ai_card();
    void fill_output_languages();
    void fill_device_items();
    void set_local_ai_subtitle();
    void show_fallback();
    QString t(const char* key) const;

    PageHost& host_;
};

}  // namespace clipwise::ui
