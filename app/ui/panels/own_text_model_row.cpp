#include "ui/panels/own_text_model_row.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include "core/base/logging.h"
#include "core/base/platform.h"
#include "ui/page_host.h"
#include "ui/qt_text.h"
#include "ui/style.h"
#include "ui/work_session.h"

namespace clipwise::ui {

namespace fs = std::filesystem;

struct OwnTextModelRow::Outcome {
    fs::path file;
    std::string device_mode;
    generation::LocalAiEnvironment env;
    std::optional<generation::OwnTextModel> model;
    std::string error;
};

OwnTextModelRow::OwnTextModelRow(PageHost& host, WorkSession& session, QWidget* parent)
    : QWidget(parent), host_(host), session_(session) {
    setObjectName(QStringLiteral("own_text_model_row"));
    ask_file_ = [this] {
        return QFileDialog::getOpenFileName(host_.dialog_parent(),
                                            session_.translator().t(u"own_gguf_use"_qs), QString(),
                                            session_.translator().t(u"own_gguf_filter"_qs));
    };
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    lbl_own_gguf_ = new QLabel;
    lbl_own_gguf_->setObjectName(QStringLiteral("lbl_own_gguf"));
    lbl_own_gguf_->setWordWrap(true);
    lbl_own_gguf_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbl_own_gguf_->setStyleSheet(style::dim_small_label_style());
    btn_use_own_gguf_ = new QPushButton;
    btn_remove_own_gguf_ = new QPushButton;
    for (QPushButton* button : {btn_use_own_gguf_, btn_remove_own_gguf_}) {
        button->setObjectName(QLatin1String(style::object_name::secondary));
    }
    row->addWidget(lbl_own_gguf_, 1);
    row->addWidget(btn_use_own_gguf_);
    row->addWidget(btn_remove_own_gguf_);
    connect(btn_use_own_gguf_, &QPushButton::clicked, this, [this] {
        const QString chosen = ask_file_();
        if (!chosen.isEmpty() && file_chosen) {
            file_chosen(platform::to_path(chosen));
        }
    });
    connect(btn_remove_own_gguf_, &QPushButton::clicked, this, [this] {
        if (shown_ && removed) {
            removed(*shown_);
        }
    });
    show_state();
}

void OwnTextModelRow::set_file_dialog(std::function<QString()> ask_file) {
    ask_file_ = std::move(ask_file);
}

OwnTextModelRow::~OwnTextModelRow() {
    if (check_ != nullptr) {
        check_->wait();
    }
}

void OwnTextModelRow::retranslate() {
    btn_use_own_gguf_->setText(session_.translator().t(u"own_gguf_use"_qs));
    btn_remove_own_gguf_->setText(session_.translator().t(u"own_gguf_remove"_qs));
    show_state();
}

bool OwnTextModelRow::checking() const {
    return check_ != nullptr;
}

void OwnTextModelRow::use_file(const fs::path& file, const QString& device_mode,
                               const generation::LocalAiEnvironment& env) {
    if (check_ != nullptr) {
        return;
    }
    outcome_ = std::make_shared<Outcome>();
    outcome_->file = file;
    outcome_->device_mode = device_mode.toStdString();
    outcome_->env = env;
    const std::shared_ptr<Outcome> outcome = outcome_;
    check_ = QThread::create([outcome] {
        try {
            generation::OwnTextModel model = generation::inspect_own_text_model(outcome->file);
            // The same proof a catalogue model gets: a real completion on the chosen device.
            generation::run_smoke_test(model.as_text_model(), {}, {}, std::nullopt,
                                       outcome->device_mode, outcome->env);
            outcome->model = std::move(model);
        } catch (const std::exception& error) {
            outcome->error = error.what();
        }
    });
    connect(check_, &QThread::finished, this, [this] { finish_check(); });
    show_state();
    check_->start();
}

void OwnTextModelRow::finish_check() {
    check_->deleteLater();
    check_ = nullptr;
    const std::shared_ptr<Outcome> outcome = std::move(outcome_);
    const bool ok = outcome && outcome->model.has_value();
    if (ok) {
        generation::remember_own_text_model(session_.settings(), *outcome->model);
        session_.save_settings();
        host_._set_status(fill_placeholders(session_.translator().t(u"own_gguf_taken_fmt"_qs),
                                            {{u"name"_qs, q(outcome->model->name)}}));
        if (taken) {
            taken(*outcome->model);
        }
    } else if (outcome) {
        static const logging::Logger log = logging::get_logger("app.ui.own_gguf");
        log.warning("A GGUF file was refused: " + outcome->error);
        host_._warn(fill_placeholders(session_.translator().t(u"own_gguf_refused_fmt"_qs),
                                      {{u"msg"_qs, q(outcome->error)}}));
    }
    show_state();
    emit checkEnded(ok);
}

void OwnTextModelRow::show_selected(const std::optional<generation::OwnTextModel>& model) {
    shown_ = model;
    show_state();
}

void OwnTextModelRow::show_state() {
    const Translator& tr = session_.translator();
    btn_use_own_gguf_->setEnabled(check_ == nullptr);
    btn_remove_own_gguf_->setVisible(check_ == nullptr && shown_.has_value());
    if (check_ != nullptr) {
        lbl_own_gguf_->setText(tr.t(u"own_gguf_checking"_qs));
        return;
    }
    if (!shown_) {
        lbl_own_gguf_->setText(tr.t(u"own_gguf_none"_qs));
        return;
    }
    lbl_own_gguf_->setText(fill_placeholders(
        tr.t(u"own_gguf_in_use_fmt"_qs),
        {{u"name"_qs, q(shown_->name)},
         {u"size"_qs, QString::number(static_cast<double>(shown_->size_bytes) / 1e6, 'f', 1)},
         {u"sha256"_qs, q(shown_->sha256)},
         {u"path"_qs, platform::to_qstring(shown_->path)}}));
}

}  // namespace clipwise::ui
