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

namespace clipwise::ui {

namespace {

namespace names = style::object_name;

}  // namespace

VoiceLibraryCard::VoiceLibraryCard(PageHost& host, QVBoxLayout* layout, QObject* parent)
    : QObject(parent), host_(host) {
    Card card = _card();
    lbl_voices_title = named_label(names::sectionTitle);
    lbl_voices_note = named_label(names::legal);
    lbl_voices_note->setWordWrap(true);
    list_voices = new QListWidget;
    list_voices->setObjectName(QStringLiteral("list_voices"));
    list_voices->setMaximumHeight(140);
    card.layout->addWidget(lbl_voices_title);
    card.layout->addWidget(lbl_voices_note);
    card.layout->addWidget(list_voices);
    auto* row = new QHBoxLayout;
    btn_rename_voice = new QPushButton;
    btn_delete_voice = new QPushButton;
    for (QPushButton* button : {btn_rename_voice, btn_delete_voice}) {
        button->setObjectName(QLatin1String(names::secondary));
        row->addWidget(button);
    }
    card.layout->addLayout(row);
    layout->addWidget(card.frame);

    ask_name = [this](const QString& prompt, const QString& initial) {
        return QInputDialog::getText(host_.dialog_parent(), lbl_voices_title->text(), prompt,
                                     QLineEdit::Normal, initial);
    };
    confirm = [this](const QString& question) {
        QMessageBox box(QMessageBox::Question, lbl_voices_title->text(), question,
                        QMessageBox::Yes | QMessageBox::No, host_.dialog_parent());
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    connect(btn_rename_voice, &QPushButton::clicked, this, [this] { _rename_voice(); });
    connect(btn_delete_voice, &QPushButton::clicked, this, [this] { _delete_voice(); });
    connect(list_voices, &QListWidget::currentRowChanged, this, [this](int current) {
        btn_rename_voice->setEnabled(current >= 0);
        btn_delete_voice->setEnabled(current >= 0);
    });
    _reload_voices();
}

void VoiceLibraryCard::retranslate() {
    const Translator& tr = host_.translator();
    lbl_voices_title->setText(tr.t(QStringLiteral("voice_library")));
    lbl_voices_note->setText(problem_.isEmpty() ? tr.t(QStringLiteral("voice_library_note"))
                                                : problem_);
    set_accessible(list_voices, tr.t(QStringLiteral("voice_library")));
    btn_rename_voice->setText(tr.t(QStringLiteral("voice_rename")));
    btn_delete_voice->setText(tr.t(QStringLiteral("voice_delete")));
}

void VoiceLibraryCard::_reload_voices() {
    const QString selected =
        list_voices->currentItem() != nullptr ? list_voices->currentItem()->text() : QString();
    list_voices->clear();
    problem_.clear();
    try {
        // One line per name: a name may hold voices of more than one embedding network.
        std::set<std::string> listed;
        for (const auto& voice : speech::load_voice_library(speech::voice_library_path())) {
            if (listed.insert(voice.name).second) {
                list_voices->addItem(QString::fromStdString(voice.name));
            }
        }
    } catch (const speech::VoiceLibraryError& error) {
        problem_ = QString::fromStdString(error.what());
    }
    const auto found = list_voices->findItems(selected, Qt::MatchExactly);
    list_voices->setCurrentRow(found.isEmpty() ? -1 : list_voices->row(found.first()));
    btn_rename_voice->setEnabled(list_voices->currentRow() >= 0);
    btn_delete_voice->setEnabled(list_voices->currentRow() >= 0);
    retranslate();
}

void VoiceLibraryCard::_rename_voice() {
    if (list_voices->currentItem() == nullptr) {
        return;
    }
    const QString from = list_voices->currentItem()->text();
    const QString to =
        ask_name(host_.translator().t(QStringLiteral("voice_rename")), from).trimmed();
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
    const auto found = list_voices->findItems(to, Qt::MatchExactly);
    if (!found.isEmpty()) {
        list_voices->setCurrentItem(found.first());
    }
}

void VoiceLibraryCard::_delete_voice() {
    if (list_voices->currentItem() == nullptr) {
        return;
    }
    const QString name = list_voices->currentItem()->text();
    if (!confirm(host_.translator()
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
