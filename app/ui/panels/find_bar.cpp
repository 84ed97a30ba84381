#include "ui/panels/find_bar.h"

#include <algorithm>

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/page_widgets.h"
#include "ui/style.h"
#include "ui/translations.h"

namespace clipwise::ui {

namespace {

QPushButton* bar_button(const char* name) {
    auto* button = new QPushButton;
    button->setObjectName(QLatin1String(name));
    button->setStyleSheet(style::secondary_button_style());
    return button;
}

}  // namespace

FindBar::FindBar(content::TranscriptDocument& document, const Translator& translator,
                 QWidget* parent)
    : QWidget(parent), document_(document), tr_(translator) {
    setObjectName(QStringLiteral("find_bar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* find_row = new QHBoxLayout;
    in_search_ = new QLineEdit;
    in_search_->setObjectName(QStringLiteral("in_search"));
    in_search_->setClearButtonEnabled(true);
    chk_case_ = new QCheckBox;
    chk_case_->setObjectName(QStringLiteral("chk_find_case"));
    chk_whole_ = new QCheckBox;
    chk_whole_->setObjectName(QStringLiteral("chk_find_whole_word"));
    btn_previous_ = bar_button("btn_find_previous");
    btn_next_ = bar_button("btn_find_next");
    lbl_count_ = named_label(style::object_name::legal);
    lbl_count_->setObjectName(QStringLiteral("lbl_find_count"));
    lbl_count_->setMinimumWidth(90);
    find_row->addWidget(in_search_, 1);
    find_row->addWidget(chk_case_);
    find_row->addWidget(chk_whole_);
    find_row->addWidget(lbl_count_);
    find_row->addWidget(btn_previous_);
    find_row->addWidget(btn_next_);
    column->addLayout(find_row);

    replace_row_ = new QWidget;
    auto* replace_layout = new QHBoxLayout(replace_row_);
    replace_layout->setContentsMargins(0, 0, 0, 0);
    in_replace_ = new QLineEdit;
    in_replace_->setObjectName(QStringLiteral("in_replace"));
    btn_replace_ = bar_button("btn_replace_one");
    btn_replace_all_ = bar_button("btn_replace_all");
    lbl_replaced_ = named_label(style::object_name::legal);
    lbl_replaced_->setObjectName(QStringLiteral("lbl_replaced"));
    replace_layout->addWidget(in_replace_, 1);
    replace_layout->addWidget(btn_replace_);
    replace_layout->addWidget(btn_replace_all_);
    replace_layout->addWidget(lbl_replaced_);
    replace_row_->hide();
    column->addWidget(replace_row_);

    connect(in_search_, &QLineEdit::textChanged, this, [this] {
        current_.reset();
        refresh();
        if (!matches_.empty()) {
            find_next();
        }
    });
    for (QCheckBox* option : {chk_case_, chk_whole_}) {
        connect(option, &QCheckBox::toggled, this, [this] {
            current_.reset();
            refresh();
        });
    }
    connect(btn_next_, &QPushButton::clicked, this, [this] { find_next(false); });
    connect(btn_previous_, &QPushButton::clicked, this, [this] { find_next(true); });
    connect(btn_replace_, &QPushButton::clicked, this, [this] { replace_current(); });
    connect(btn_replace_all_, &QPushButton::clicked, this, [this] { replace_all(); });
    connect(in_replace_, &QLineEdit::returnPressed, this, [this] { replace_current(); });
    // Every change of the document can move, add or remove matches.
    connect(&document_, &content::TranscriptDocument::edited, this, [this] { refresh(); });
    connect(&document_, &content::TranscriptDocument::documentReset, this, [this] {
        current_.reset();
        refresh();
    });
    for (QWidget* field : {static_cast<QWidget*>(in_search_), static_cast<QWidget*>(in_replace_)}) {
        field->installEventFilter(this);
    }
    retranslate();
}

void FindBar::retranslate() {
    in_search_->setPlaceholderText(tr_.t(QStringLiteral("search")));
    set_accessible(in_search_, tr_.t(QStringLiteral("search")));
    in_replace_->setPlaceholderText(tr_.t(QStringLiteral("replace_with")));
    set_accessible(in_replace_, tr_.t(QStringLiteral("replace_with")));
    chk_case_->setText(tr_.t(QStringLiteral("find_match_case")));
    chk_whole_->setText(tr_.t(QStringLiteral("find_whole_word")));
    btn_next_->setText(tr_.t(QStringLiteral("find_next")));
    btn_previous_->setText(tr_.t(QStringLiteral("find_previous")));
    btn_next_->setToolTip(shortcut_text(QKeySequence(Qt::Key_F3)));
    btn_previous_->setToolTip(shortcut_text(QKeySequence(Qt::SHIFT | Qt::Key_F3)));
    btn_replace_->setText(tr_.t(QStringLiteral("replace_one")));
    btn_replace_all_->setText(tr_.t(QStringLiteral("replace_all")));
    show_count();
}

void FindBar::open(bool with_replace) {
    if (with_replace) {
        replace_row_->show();
    }
    in_search_->setFocus(Qt::ShortcutFocusReason);
    in_search_->selectAll();
}

content::FindOptions FindBar::options() const {
    return {chk_case_->isChecked(), chk_whole_->isChecked()};
}

void FindBar::refresh() {
    const std::string query = in_search_->text().toStdString();
    if (query.empty() && matches_.empty()) {
        show_count();
        return;
    }
    matches_ = content::find_all(document_.segments(), query, options());
    if (current_ && std::find(matches_.begin(), matches_.end(), *current_) == matches_.end()) {
        current_.reset();
    }
    emit matchesChanged(matches_);
    show_count();
}

void FindBar::show_count() {
    if (in_search_->text().isEmpty()) {
        lbl_count_->clear();
        return;
    }
    if (matches_.empty()) {
        lbl_count_->setText(tr_.t(QStringLiteral("find_none")));
        return;
    }
    const auto at =
        current_ ? std::find(matches_.begin(), matches_.end(), *current_) : matches_.end();
    const QString position =
        at == matches_.end() ? QStringLiteral("–") : QString::number(at - matches_.begin() + 1);
    lbl_count_->setText(
        fill_placeholders(tr_.t(QStringLiteral("find_count_fmt")),
                          {{QStringLiteral("current"), position},
                           {QStringLiteral("count"), QString::number(matches_.size())}}));
}

bool FindBar::find_next(bool backwards) {
    if (matches_.empty()) {
        show_count();
        return false;
    }
    auto at = current_ ? std::find(matches_.begin(), matches_.end(), *current_) : matches_.end();
    if (at == matches_.end()) {
        at = backwards ? matches_.end() - 1 : matches_.begin();
    } else if (backwards) {
        at = at == matches_.begin() ? matches_.end() - 1 : at - 1;
    } else {
        at = at + 1 == matches_.end() ? matches_.begin() : at + 1;
    }
    current_ = *at;
    show_count();
    emit matchChosen(*current_);
    return true;
}

bool FindBar::replace_current() {
    if (!current_ && !find_next()) {
        return false;
    }
    const content::TextMatch replaced = *current_;
    if (!document_.replace(replaced, in_search_->text().toStdString(),
                           in_replace_->text().toStdString(), options())) {
        return false;
    }
    // On to the first match after the replaced text (never one inside the new text).
    const std::size_t end = replaced.begin + in_replace_->text().toStdU32String().size();
    const auto after =
        std::find_if(matches_.begin(), matches_.end(), [&](const content::TextMatch& match) {
            return match.segment > replaced.segment ||
                   (match.segment == replaced.segment && match.begin >= end);
        });
    current_.reset();
    if (after != matches_.end()) {
        current_ = *after;
        emit matchChosen(*current_);
    }
    show_count();
    return true;
}

std::size_t FindBar::replace_all() {
    const std::size_t count = document_.replace_all(in_search_->text().toStdString(),
                                                    in_replace_->text().toStdString(), options());
    lbl_replaced_->setText(fill_placeholders(tr_.t(QStringLiteral("replaced_fmt")),
                                             {{QStringLiteral("count"), QString::number(count)}}));
    return count;
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            replace_row_->hide();
            emit closed();
            return true;
        }
        if (watched == in_search_ &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            find_next(key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace clipwise::ui
