#include "ui/panels/model_rows.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/qt_text.h"
#include "ui/style.h"
#include "ui/work_session.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

// The button gets no parent here. Qt gives it one when the finished row is added to a layout that
// sits on a widget, and that widget then owns it.
QPushButton* row_button(QHBoxLayout* row, const char* object_name) {
    auto* button = new QPushButton;
    button->setObjectName(QLatin1String(object_name));
    button->setCursor(Qt::PointingHandCursor);
    row->addWidget(button);
    return button;
}

// The stretch of 1 gives the label the spare width and leaves the buttons at their natural size.
// Word wrap keeps a long state line from widening the page.
QLabel* row_label(QHBoxLayout* row) {
    auto* label = new QLabel;
    label->setWordWrap(true);
    row->addWidget(label, 1);
    return label;
}

}  // namespace

const std::vector<speech::WhisperModelInfo>& WHISPER_TIERS() {
    return speech::whisper_model_table();
}

ModelRows::ModelRows(WorkSession& session, QObject* parent) : QObject(parent), session_(session) {
    setObjectName(QStringLiteral("model_rows"));
}

void ModelRows::set_queries(ModelRowQueries queries) {
    queries_ = std::move(queries);
}

QString ModelRows::t(const char* key) const {
    return session_.translator().t(QLatin1String(key));
}

void ModelRows::_add_whisper_row(QBoxLayout* layout, const speech::WhisperModelInfo& tier,
                                 bool with_remove) {
    auto* row = new QHBoxLayout;
    WhisperRow record;
    record.model_id = tier.model_id;
    record.tier = tier;
    record.label = row_label(row);
    record.install = row_button(row, names::secondary);
    if (with_remove) {
        record.remove = row_button(row, names::dangerSecondary);
    }
    layout->addLayout(row);
    const std::string model_id = tier.model_id;
    connect(record.install, &QPushButton::clicked, this,
            [this, model_id] { emit whisperInstallRequested(q(model_id)); });
    if (record.remove != nullptr) {
        connect(record.remove, &QPushButton::clicked, this,
                [this, model_id] { emit whisperRemovalRequested(q(model_id)); });
    }
    wm_rows_.push_back(record);
}

void ModelRows::_add_local_ai_row(QBoxLayout* layout, const generation::TextModel& model,
                                  bool full) {
    auto* row = new QHBoxLayout;
    LocalAiRow record;
    record.model = model;
    record.label = row_label(row);
    record.install = row_button(row, names::secondary);
    if (full) {
        record.repair = row_button(row, names::secondary);
        record.remove = row_button(row, names::dangerSecondary);
        record.open_folder = row_button(row, names::secondary);
    }
    layout->addLayout(row);
    const std::string model_id = model.model_id;
    connect(record.install, &QPushButton::clicked, this,
            [this, model_id] { emit localSetupRequested(false, q(model_id)); });
    if (full) {
        connect(record.repair, &QPushButton::clicked, this,
                [this, model_id] { emit localSetupRequested(true, q(model_id)); });
        connect(record.remove, &QPushButton::clicked, this,
                [this, model_id] { emit localRemovalRequested(q(model_id)); });
        connect(record.open_folder, &QPushButton::clicked, this,
                [this, model_id] { emit localFolderRequested(q(model_id)); });
    }
    lam_rows_.push_back(record);
}

void ModelRows::_refresh_whisper_manager_rows() {
    const QString installing_id =
        queries_.whisper_installing_id ? queries_.whisper_installing_id() : QString();
    // The download mode, which ends with the worker's last signal (its thread may still be
    // winding down then).
    const bool installing = !installing_id.isEmpty();
    const std::string selected =
        queries_.selected_whisper_model ? queries_.selected_whisper_model() : std::string();
    for (const WhisperRow& row : wm_rows_) {
        const bool installed = speech::whisper_model_installed(row.model_id);
        QString state;
        if (installing && installing_id == QString::fromStdString(row.model_id)) {
            state = t("wm_downloading_state");
        } else {
            state = installed ? t("wm_installed") : t("wm_missing");
        }
        // The tier's name in the language shown ("Fast", "Balanced", "Better").
        const QString tier =
            shown_value(session_.translator(), "quality_tier_", q(row.tier.tier_label));
        QString text = t("quality") + QLatin1Char(' ') + tier + QStringLiteral(": ") +
                       QString::fromStdString(row.model_id) + QStringLiteral(" (") +
                       QString::fromStdString(row.tier.size_text) + QStringLiteral(") \u2014 ") +
                       state;
        if (row.model_id == selected) {
            text += QStringLiteral(" \u00B7 ") + t("rp_selected");
        }
        row.label->setText(text);
        row.install->setText(t("wm_install"));
        row.install->setVisible(!installed);
        row.install->setEnabled(!installing);
        if (row.remove != nullptr) {
            std::error_code error;
            // A model found only in an older cache counts as installed but is not ours to delete.
            const bool managed = std::filesystem::exists(
                speech::whisper_model_dir(row.model_id) / "model.bin", error);
            row.remove->setText(t("wm_remove"));
            row.remove->setVisible(managed);
            row.remove->setEnabled(!installing);
        }
    }
}

void ModelRows::_refresh_local_ai_rows() {
    const bool busy = queries_.local_ai_install_busy && queries_.local_ai_install_busy();
    const std::string selected =
        queries_.selected_local_model_id ? queries_.selected_local_model_id() : std::string();
    const std::string setup_model =
        queries_.local_ai_setup_model_id ? queries_.local_ai_setup_model_id() : std::string();
    for (const LocalAiRow& row : lam_rows_) {
        const bool installed = generation::is_model_installed(row.model);
        QString state;
        if (!setup_model.empty() && setup_model == row.model.model_id) {
            state = t("lam_downloading");
        } else if (!installed) {
            state = t("lam_missing");
        } else if (!generation::model_is_valid(row.model)) {
            state = t("lam_invalid");
        } else {
            state = t("lam_installed");
        }
        const bool large = row.model.model_id == "qwen3-8b";
        QString text =
            (large ? t("local_ai_model_8b") : t("local_ai_model_4b")) + QStringLiteral(" (") +
            QString::number(static_cast<double>(row.model.size_bytes) / 1073741824.0, 'f', 1) +
            QStringLiteral(" GB) \u2014 ") + state;
        if (row.model.model_id == selected) {
            text += QStringLiteral(" \u00B7 ") + t("rp_selected");
        }
        text += QLatin1Char('\n') + (large ? t("lam_hw_8b") : t("lam_hw_4b"));
        row.label->setText(text);
        row.install->setText(t("setup_local_ai"));
        row.install->setVisible(!installed);
        row.install->setEnabled(!busy);
        if (row.repair != nullptr) {
            row.repair->setText(t("repair_local_ai"));
            row.repair->setVisible(installed);
            row.repair->setEnabled(!busy);
            row.remove->setText(t("wm_remove"));
            row.remove->setVisible(installed);
            row.remove->setEnabled(!busy);
            row.open_folder->setText(t("lam_open_folder"));
        }
    }
}

}  // namespace clipwise::ui
