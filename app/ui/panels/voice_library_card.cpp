#include "ui/panels/voice_library_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>

#include "core/speech/voice_library.h"
#include "ui/page_host.h"
#include "ui/page_widgets.h"
#include "ui/style.h"
#include "ui/work_session.h"

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

}  // namespace

VoiceLibraryCard::VoiceLibraryCard(PageHost& host, WorkSession& session, QVBoxLayout* layout,
                                   QObject* parent)
    : QObject(parent), host_(host), session_(session) {
    Card card = _card();
    lbl_voices_title_ = named_label(names::sectionTitle);
    lbl_voices_note_ = named_label(names::legal);
    lbl_voices_note_->setWordWrap(true);
    list_voices_ = new QListWidget;
    list_voices_->setObjectName(QStringLiteral("list_voices"));
    list_voices_->setMaximumHeight(140);
    card.layout->addWidget(lbl_voices_title_);
    card.layout->addWidget(lbl_voices_note_);
    card.layout->addWidget(list_voices_);
    auto* row = new QHBoxLayout;
    btn_rename_voice_ = new QPushButton;
    btn_delete_voice_ = new QPushButton;
    for (QPushButton* button : {btn_rename_voice_, btn_delete_voice_}) {
        button->setObjectName(QLatin1String(names::secondary));
        row->addWidget(button);
    }
    card.layout->addLayout(row);
    layout->addWidget(card.frame);

    ask_name = [this](const QString& prompt, const QString& initial) {
        return QInputDialog::getText(host_.dialog_parent(), lbl_voices_title_->text(), prompt,
                                     QLineEdit::Normal, initial);
    };
    confirm = [this](const QString& question) {
        QMessageBox box(QMessageBox::Question, lbl_voices_title_->text(), question,
                        QMessageBox::Yes | QMessageBox::No, host_.dialog_parent());
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    connect(btn_rename_voice_, &QPushButton::clicked, this, [this] { _rename_voice(); });
    connect(btn_delete_voice_, &QPushButton::clicked, this, [this] { _delete_voice(); });
    connect(list_voices_, &QListWidget::currentRowChanged, this, [this](int current) {
        btn_rename_voice_->setEnabled(current >= 0);
        btn_delete_voice_->setEnabled(current >= 0);
    });
    _reload_voices();
}

void VoiceLibraryCard::retranslate() {
    const Translator& tr = session_.translator();
    lbl_voices_title_->setText(tr.t(QStringLiteral("voice_library")));
    lbl_voices_note_->setText(problem_.isEmpty() ? tr.t(QStringLiteral("voice_library_note"))
                                                 : problem_);
    set_accessible(list_voices_, tr.t(QStringLiteral("voice_library")));
    btn_rename_voice_->setText(tr.t(QStringLiteral("voice_rename")));
    btn_delete_voice_->setText(tr.t(QStringLiteral("voice_delete")));
}

void VoiceLibraryCard::_reload_voices() {
    const QString selected =
        list_voices_->currentItem() != nullptr ? list_voices_->currentItem()->text() : QString();
    list_voices_->clear();
    problem_.clear();
    try {
        // One line per name: a name may hold voices of more than one embedding network.
        std::set<std::string> listed;
        for (const auto& voice : speech::load_voice_library(speech::voice_library_path())) {
            if (listed.insert(voice.name).second) {
                list_voices_->addItem(QString::fromStdString(voice.name));
            }
        }
    } catch (const speech::VoiceLibraryError& error) {
        problem_ = QString::fromStdString(error.what());
    }
    const auto found = list_voices_->findItems(selected, Qt::MatchExactly);
    list_voices_->setCurrentRow(found.isEmpty() ? -1 : list_voices_->row(found.first()));
    btn_rename_voice_->setEnabled(list_voices_->currentRow() >= 0);
    btn_delete_voice_->setEnabled(list_voices_->currentRow() >= 0);
    retranslate();
}

void VoiceLibraryCard::_rename_voice() {
    if (list_voices_->currentItem() == nullptr) {
        return;
    }
    const QString from = list_voices_->currentItem()->text();
    const QString to =
        ask_name(session_.translator().t(QStringLiteral("voice_rename")), from).trimmed();
    if (to.isEmpty() || to == from) {
        return;
    }
    try {
        speech::rename_voice(speech::voice_library_path(), from.toStdString(), to.toStdString());
    } catch (const std::exception& error) {
        host_._warn(QString::fromStdString(error.what()));
        return;
    }
    _reload_voices();
    const auto found = list_voices_->findItems(to, Qt::MatchExactly);
    if (!found.isEmpty()) {
        list_voices_->setCurrentItem(found.first());
    }
}

void VoiceLibraryCard::_delete_voice() {
    if (list_voices_->currentItem() == nullptr) {
        return;
    }
    const QString name = list_voices_->currentItem()->text();
    if (!confirm(session_.translator()
                     .t(QStringLiteral("confirm_delete_voice"))
                     .replace(QStringLiteral("{name}"), name))) {
        return;
    }
    try {
        speech::forget_voice(speech::voice_library_path(), name.toStdString());
    } catch (const std::exception& error) {
        host_._warn(QString::fromStdString(error.what()));
        return;
    }
    _reload_voices();
}

}  // namespace clipwise::ui
