#include "ui/panels/own_whisper_model_row.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include "core/base/json_io.h"
#include "core/base/logging.h"
#include "core/base/path_text.h"
#include "core/base/platform.h"
#include "core/speech/own_whisper_model.h"
#include "core/speech/whisper_models.h"
#include "ui/page_host.h"
#include "ui/qt_text.h"
#include "ui/style.h"
#include "ui/work_session.h"

namespace clipwise::ui {

namespace fs = std::filesystem;

struct OwnWhisperModelRow::Outcome {
    fs::path folder;
    std::optional<speech::OwnWhisperModel> model;
    std::string error;
};

OwnWhisperModelRow::OwnWhisperModelRow(PageHost& host, WorkSession& session, QWidget* parent)
    : QWidget(parent), host_(host), session_(session) {
    setObjectName(QStringLiteral("own_whisper_model_row"));
    ask_folder_ = [this] {
        return QFileDialog::getExistingDirectory(host_.dialog_parent(),
                                                 session_.translator().t(u"own_whisper_use"_qs));
    };
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    lbl_own_whisper_ = new QLabel;
    lbl_own_whisper_->setObjectName(QStringLiteral("lbl_own_whisper"));
    lbl_own_whisper_->setWordWrap(true);
    lbl_own_whisper_->setStyleSheet(style::dim_small_label_style());
    btn_use_own_whisper_ = new QPushButton;
    btn_forget_own_whisper_ = new QPushButton;
    for (QPushButton* button : {btn_use_own_whisper_, btn_forget_own_whisper_}) {
        button->setObjectName(QLatin1String(style::object_name::secondary));
    }
    row->addWidget(lbl_own_whisper_, 1);
    row->addWidget(btn_use_own_whisper_);
    row->addWidget(btn_forget_own_whisper_);
    connect(btn_use_own_whisper_, &QPushButton::clicked, this, [this] {
        const QString chosen = ask_folder_();
        if (!chosen.isEmpty()) {
            use_folder(platform::to_path(chosen));
        }
    });
    connect(btn_forget_own_whisper_, &QPushButton::clicked, this, [this] { forget_folder(); });
}

void OwnWhisperModelRow::set_folder_dialog(std::function<QString()> ask_folder) {
    ask_folder_ = std::move(ask_folder);
}

OwnWhisperModelRow::~OwnWhisperModelRow() {
    if (check_ != nullptr) {
        check_->wait();
    }
}

void OwnWhisperModelRow::retranslate() {
    btn_use_own_whisper_->setText(session_.translator().t(u"own_whisper_use"_qs));
    btn_forget_own_whisper_->setText(session_.translator().t(u"own_whisper_forget"_qs));
    show_state();
}

std::optional<fs::path> OwnWhisperModelRow::folder() const {
    const std::string stored = json::get_string(session_.settings(), kSetting, "");
    if (stored.empty()) {
        return std::nullopt;
    }
    const fs::path path = paths::from_utf8(stored);
    if (!speech::is_complete_whisper_model(path)) {
        return std::nullopt;
    }
    return path;
}

bool OwnWhisperModelRow::checking() const {
    return check_ != nullptr;
}

void OwnWhisperModelRow::use_folder(const fs::path& folder) {
    if (check_ != nullptr) {
        return;
    }
    outcome_ = std::make_shared<Outcome>();
    outcome_->folder = folder;
    const std::shared_ptr<Outcome> outcome = outcome_;
    check_ = QThread::create([outcome] {
        try {
            outcome->model = speech::check_whisper_model_folder(outcome->folder);
        } catch (const std::exception& error) {
            outcome->error = error.what();
        }
    });
    connect(check_, &QThread::finished, this, [this] { finish_check(); });
    show_state();
    check_->start();
}

void OwnWhisperModelRow::finish_check() {
    check_->deleteLater();
    check_ = nullptr;
    const std::shared_ptr<Outcome> outcome = std::move(outcome_);
    const bool taken = outcome && outcome->model.has_value();
    if (taken) {
        session_.settings()[kSetting] = paths::to_utf8(outcome->model->folder);
        session_.save_settings();
        host_._set_status(fill_placeholders(session_.translator().t(u"own_whisper_taken_fmt"_qs),
                                            {{u"name"_qs, q(outcome->model->name)}}));
    } else if (outcome) {
        static const logging::Logger log = logging::get_logger("app.ui.own_whisper");
        log.warning("A Whisper model folder was refused: " + outcome->error);
        host_._warn(q(outcome->error));
    }
    show_state();
    session_.notify_models_changed();
    emit checkEnded(taken);
}

void OwnWhisperModelRow::forget_folder() {
    session_.settings()[kSetting] = "";
    session_.save_settings();
    show_state();
    session_.notify_models_changed();
}

void OwnWhisperModelRow::show_state() {
    const Translator& tr = session_.translator();
    btn_use_own_whisper_->setEnabled(check_ == nullptr);
    if (check_ != nullptr) {
        lbl_own_whisper_->setText(tr.t(u"own_whisper_checking"_qs));
        btn_forget_own_whisper_->setVisible(false);
        return;
    }
    const auto chosen = folder();
    btn_forget_own_whisper_->setVisible(chosen.has_value());
    lbl_own_whisper_->setText(
        chosen ? fill_placeholders(tr.t(u"own_whisper_in_use_fmt"_qs),
                                   {{u"name"_qs, platform::to_qstring(chosen->filename())},
                                    {u"folder"_qs, platform::to_qstring(*chosen)}})
               : tr.t(u"own_whisper_none"_qs));
}

}  // namespace clipwise::ui
