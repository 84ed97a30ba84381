#include "ui/panels/readiness_panel.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/base/json_io.h"
#include "core/base/platform.h"
#include "core/generation/runner_runtime.h"
#include "core/media/media_tools.h"
#include "core/speech/whisper_models.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/panels/model_rows.h"
#include "ui/style.h"
#include "ui/work_session.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

}  // namespace

ReadinessPanel::ReadinessPanel(WorkSession& session, ModelRows& rows, QWidget* parent)
    : QWidget(parent), session_(session), rows_(rows) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Card card = _card({}, /*inner=*/true);
    lbl_rp_title_ = named_label(names::proBadge);
    lbl_rp_transcription_ = named_label(names::groupLabel);
    lbl_rp_local_ai_ = named_label(names::groupLabel);
    lbl_rp_runtime_ = named_label(names::groupLabel);
    lbl_rp_runtime_status_ = named_label(names::legal);
    lbl_rp_runtime_status_->setWordWrap(true);
    lbl_rp_folder_ = named_label(names::legal);
    lbl_rp_folder_->setWordWrap(true);

    card.layout->addWidget(lbl_rp_title_);
    card.layout->addWidget(lbl_rp_transcription_);
    for (const speech::WhisperModelInfo& tier : WHISPER_TIERS()) {
        rows_._add_whisper_row(card.layout, tier, /*with_remove=*/false);
    }
    card.layout->addWidget(lbl_rp_local_ai_);
    for (const generation::TextModel& model : generation::MODELS) {
        rows_._add_local_ai_row(card.layout, model, /*full=*/false);
    }
    card.layout->addWidget(lbl_rp_runtime_);
    card.layout->addWidget(lbl_rp_runtime_status_);
    card.layout->addWidget(lbl_rp_folder_);
    outer->addWidget(card.frame);
}

QString ReadinessPanel::t(const char* key) const {
    return session_.translator().t(QLatin1String(key));
}

void ReadinessPanel::_refresh_readiness_panel() {
    const Translator& tr = session_.translator();
    const bool engine = speech::whisper_engine_available();
    const media::ToolSource tools = media::ffmpeg_source();
    const bool gpu = speech::cuda_available();
    const QString mode = local_ai_device_mode ? local_ai_device_mode() : QStringLiteral("auto");
    const json::Json runner = generation::runner_info(mode.toStdString());
    const bool runner_ready = !json::get_string(runner, "path").empty();
    const QString runner_type =
        tr.t(QStringLiteral("local_ai_runner_") +
             QString::fromStdString(json::get_string(runner, "runner_type", "cpu_only")));

    lbl_rp_title_->setText(t("rp_title"));
    lbl_rp_transcription_->setText(t("rp_transcription"));
    lbl_rp_local_ai_->setText(t("rp_local_ai"));
    lbl_rp_runtime_->setText(t("rp_runtime"));

    QStringList lines;
    lines << t("rp_engine") + QStringLiteral(": ") + (engine ? t("rp_ready") : t("rp_missing"));
    lines << t("ffmpeg_source") + QStringLiteral(": ") +
                 tr.t(QStringLiteral("ffmpeg_source_") + QString::fromStdString(tools.label));
    lines << t("rp_gpu_label") + QStringLiteral(": ") + (gpu ? t("rp_gpu_cuda") : t("rp_gpu_cpu"));
    lines << t("rp_runner") + QStringLiteral(": ") +
                 (runner_ready
                      ? t("rp_ready") + QStringLiteral(" (") + runner_type + QLatin1Char(')')
                      : t("rp_missing"));
    const QString note = runner_ready || !runner_note ? QString() : runner_note();
    if (!note.isEmpty()) {
        lines << note;
    }
    lbl_rp_runtime_status_->setText(lines.join(QLatin1Char('\n')));
    lbl_rp_folder_->setText(fill_placeholders(
        t("rp_folder_fmt"),
        {{QStringLiteral("folder"), platform::to_qstring(speech::models_dir(/*create=*/false))}}));

    rows_._refresh_whisper_manager_rows();
    rows_._refresh_local_ai_rows();
}

}  // namespace clipwise::ui
