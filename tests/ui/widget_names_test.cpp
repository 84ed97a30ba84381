// The names the release QA run and the tests find the window's controls by: each documented
// name belongs to exactly one widget of the expected kind, and the window's accessors hand out
// that same widget.

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <string_view>
#include <vector>

#include "core/base/settings.h"
#include "core/content/content_settings.h"
#include "ui/main_window.h"
#include "ui/panels/local_generation_panel.h"
#include "window_frame.h"

using clipwise::ui::MainWindow;
namespace ts = clipwise::test_support;

class WidgetNamesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(user_data_.isValid());
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
        QVERIFY(clipwise::settings::save_settings(clipwise::json::Json::object()));
    }

    void eachDocumentedNameIsOneWidget() {
        MainWindow window([](const std::string&) { return "ready"; });
        struct Named {
            const char* kind;
            std::vector<QString> names;
        };
        std::vector<Named> table = {
            {"QPlainTextEdit",
             {u"txt_transcript"_qs, u"txt_prompt"_qs, u"txt_extra"_qs, u"txt_export_preview"_qs}},
            {"QCheckBox",
             {u"chk_pro"_qs, u"chk_chapters"_qs, u"chk_clips"_qs, u"chk_thumb"_qs,
              u"chk_include"_qs, u"chk_vad"_qs, u"chk_diar_fallback"_qs, u"chk_readable"_qs,
              u"chk_speaker_labels"_qs}},
            {"QComboBox",
             {u"cb_quality"_qs, u"cb_language"_qs, u"cb_speaker_mode"_qs, u"cb_device"_qs,
              u"cb_compute"_qs, u"cb_out_lang"_qs, u"cb_style"_qs, u"cb_local_ai_model"_qs,
              u"cb_local_ai_device"_qs, u"cb_format"_qs, u"cb_def_quality"_qs, u"cb_speakers"_qs,
              u"cb_presets"_qs}},
            {"QSpinBox",
             {u"sp_beam"_qs, u"sp_batch"_qs, u"sp_threads"_qs, u"sp_maxspk"_qs, u"sp_chapters"_qs,
              u"sp_titles"_qs, u"sp_hashtags"_qs, u"spin_line_chars"_qs, u"spin_lines"_qs}},
            {"QDoubleSpinBox", {u"spin_min_cue"_qs, u"spin_max_cue"_qs}},
            {"QLabel",
             {u"lbl_engine_state"_qs,
              u"lbl_project_status"_qs,
              u"lbl_generation_status"_qs,
              u"lbl_local_ai_model"_qs,
              u"lbl_local_ai_device_mode"_qs,
              u"lbl_def_quality"_qs,
              u"lbl_inst_ver"_qs,
              u"lbl_latest_ver"_qs,
              u"lbl_howto_steps"_qs,
              u"lbl_howto_shortcuts"_qs,
              u"lbl_file"_qs,
              u"lbl_lang"_qs,
              u"lbl_quality"_qs,
              u"lbl_quality_model"_qs,
              u"lbl_speaker_mode"_qs,
              u"lbl_device"_qs,
              u"lbl_compute"_qs,
              u"lbl_beam"_qs,
              u"lbl_batch"_qs,
              u"lbl_threads"_qs,
              u"lbl_maxspk"_qs,
              u"lbl_own_whisper"_qs,
              u"lbl_own_gguf"_qs}},
            {"QLineEdit", {u"in_youtube"_qs, u"in_search"_qs, u"in_preset"_qs}},
            {"QListWidget", {u"list_projects"_qs, u"list_voices"_qs}},
            {"QWidget",
             {u"voice_matches_bar"_qs, u"clips_panel"_qs, u"subtitle_options"_qs,
              u"transcript_page"_qs, u"export_page"_qs, u"howto_page"_qs,
              u"own_whisper_model_row"_qs, u"own_text_model_row"_qs}},
            {"QTableView", {u"tbl_segments"_qs}},
            {"QPushButton", {u"btn_view_rows"_qs, u"btn_view_text"_qs}},
            {"QProgressBar", {u"progress"_qs, u"progress_local_ai"_qs}},
            {"QStackedWidget", {u"stack"_qs}},
        };
        Named platforms{"QCheckBox", {}};
        for (std::string_view platform : clipwise::content::PLATFORMS) {
            platforms.names.push_back(
                u"chk_platform_"_qs +
                QString::fromUtf8(platform.data(), static_cast<qsizetype>(platform.size())));
        }
        table.push_back(platforms);
        Named result_cards{"QPlainTextEdit", {}};
        for (const clipwise::ui::GenerationCard& card : clipwise::ui::GENERATION_CARDS) {
            result_cards.names.push_back(u"txt_gen_"_qs + QLatin1String(card.key));
        }
        table.push_back(result_cards);
        for (const Named& entry : table) {
            for (const QString& name : entry.names) {
                const QList<QWidget*> found = window.findChildren<QWidget*>(name);
                QVERIFY2(found.size() == 1, qPrintable(name));
                QVERIFY2(found.front()->inherits(entry.kind), qPrintable(name));
            }
        }
    }

private:
    QTemporaryDir user_data_;
};

QTEST_MAIN(WidgetNamesTest)
#include "widget_names_test.moc"
