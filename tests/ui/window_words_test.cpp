// Every text the window shows in German, Chinese and Russian comes from the string table or from
// Qt's own translations: a walk over every page, in Pro mode, with a transcript loaded, fails on
// a text the table translates that is shown in English, and on an English word of the table's
// English texts that the language's own texts never use, outside the known names (the product,
// the platforms and models, the file formats, the transcript's speakers). The settings the walk
// starts with are the settings it ends with.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>

#include "core/base/settings.h"
#include "core/content/content_settings.h"
#include "core/legal/legal_acceptance.h"
#include "ui/main_window.h"
#include "ui/translations.h"
#include "window_frame.h"

using clipwise::ui::MainWindow;
namespace ts = clipwise::test_support;
using clipwise::ui::StringTable;
using clipwise::ui::Translator;

namespace {

// Names shown as they are in every language.
const QStringList kKnownNames{
    u"Corvane"_qs, u"Clipwise"_qs, u"YouTube"_qs,  u"TikTok"_qs, u"Instagram"_qs, u"Facebook"_qs,
    u"Podcast"_qs, u"Whisper"_qs,  u"Qwen"_qs,     u"Qwen3"_qs,  u"llama"_qs,     u"cpp"_qs,
    u"CUDA"_qs,    u"NVIDIA"_qs,   u"GPU"_qs,      u"CPU"_qs,    u"FFmpeg"_qs,    u"ffmpeg"_qs,
    u"ChatGPT"_qs, u"Claude"_qs,   u"Gemini"_qs,   u"JSON"_qs,   u"SRT"_qs,       u"VTT"_qs,
    u"CSV"_qs,     u"TXT"_qs,      u"Markdown"_qs, u"LLM"_qs,    u"EULA"_qs,      u"Beta"_qs,
    u"https"_qs,   u"www"_qs,      u"com"_qs,      u"watch"_qs,  u"float16"_qs,   u"int8"_qs,
    u"float32"_qs, u"Pro"_qs,      u"Dana"_qs,     u"Lee"_qs};

// A speaker label as the transcript stores it ("Speaker 2"): transcript content like the names
// above, the same in the editor's lines, the exports and the command line's --name-speaker.
bool is_speaker_label(const QString& text) {
    static const QRegularExpression label(u"^Speaker [0-9]+$"_qs);
    return label.match(text).hasMatch();
}

// The lower-case words of three or more letters of `text`, paths, addresses and placeholders
// left out (a placeholder's name is the same in every language, so "{speaker}" would make
// "speaker" a word of each).
QSet<QString> words_of(QString text) {
    static const QRegularExpression tags(u"<[^>]*>"_qs);
    static const QRegularExpression placeholders(u"\\{[^{}]*\\}"_qs);
    static const QRegularExpression paths(u"\\S*[/\\\\]\\S*"_qs);
    static const QRegularExpression word(u"[A-Za-z]{3,}"_qs);
    text.remove(tags).remove(placeholders).remove(paths);
    QSet<QString> words;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        words.insert(it.next().captured().toLower());
    }
    return words;
}

QSet<QString> table_words(const Translator& tr) {
    QSet<QString> words;
    for (const QString& key : StringTable::shipped().keys()) {
        words.unite(words_of(tr.t(key)));
    }
    return words;
}

// The platform names, shown as they are stored. Output kinds, export formats and language names
// are words and are shown translated.
QSet<QString> content_value_words() {
    namespace content = clipwise::content;
    QSet<QString> words;
    const auto add = [&words](std::string_view value) {
        words.unite(words_of(QString::fromUtf8(value.data(), qsizetype(value.size()))));
    };
    // The platforms are names, except "Other", which is translated.
    for (auto value : content::PLATFORMS) {
        if (value != "Other") {
            add(value);
        }
    }
    return words;
}

// Every text a user can see on `page`: labels, buttons, every item of a list, placeholders, the
// texts of spin boxes, table headers, group boxes and tabs, and tool tips.
QStringList shown_texts(QWidget* page) {
    QStringList texts;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(page)) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            texts << label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            texts << button->text().remove(u'&');
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            for (int k = 0; k < combo->count(); ++k) {
                texts << combo->itemText(k);
            }
        } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            texts << line->placeholderText();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
            texts << plain->placeholderText();
        } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
            texts << spin->specialValueText() << spin->prefix() << spin->suffix();
        } else if (auto* decimal = qobject_cast<QDoubleSpinBox*>(widget)) {
            texts << decimal->specialValueText() << decimal->prefix() << decimal->suffix();
        } else if (auto* header = qobject_cast<QHeaderView*>(widget); header && header->model()) {
            for (int k = 0; k < header->count(); ++k) {
                texts << header->model()->headerData(k, header->orientation()).toString();
            }
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            texts << group->title();
        } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            for (int k = 0; k < tabs->count(); ++k) {
                texts << tabs->tabText(k).remove(u'&');
            }
        }
        texts << widget->toolTip();
    }
    texts.removeAll(QString());
    return texts;
}

}  // namespace

class WindowWordsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(user_data_.isValid());
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
        clipwise::legal::record_acknowledgement();
    }

    void noEnglishOutsideTheKnownNames_data() {
        QTest::addColumn<QString>("code");
        for (const char* code : {"de", "zh", "ru"}) {
            QTest::newRow(code) << QString::fromLatin1(code);
        }
    }

    void noEnglishOutsideTheKnownNames() {
        QFETCH(QString, code);
        auto saved = clipwise::settings::default_settings(clipwise::settings::current_locations());
        saved["language"] = code.toStdString();
        QVERIFY(clipwise::settings::save_settings(saved));
        auto before = clipwise::settings::load_settings();

        const Translator english(u"en"_qs);
        const Translator shown_language(code);
        // Whole texts the table translates, in English.
        QSet<QString> english_texts;
        QSet<QString> shown_language_texts;
        for (const QString& key : StringTable::shipped().keys()) {
            shown_language_texts.insert(shown_language.t(key));
            if (english.t(key) != shown_language.t(key)) {
                english_texts.insert(english.t(key));
            }
        }
        // A text that the shown language itself uses (German "Start" for the start page, also
        // the English of the segment's "Beginn") is not English left over.
        english_texts.subtract(shown_language_texts);
        QSet<QString> english_words = table_words(english);
        english_words.subtract(table_words(shown_language));
        english_words.subtract(content_value_words());
        for (const QString& name : kKnownNames) {
            english_words.remove(name.toLower());
        }
        QVERIFY(english_words.size() > 100);

        MainWindow window;
        // The Pro switch, clicked to show every card, is the one setting the walk may find
        // changed.
        QVERIFY(ts::set_pro_mode(window, true));
        before["pro_mode"] = true;
        QCOMPARE(clipwise::settings::load_settings(), before);
        window.resize(1440, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        clipwise::Transcript dialogue;
        dialogue.segments = {{0.0, 2.0, "Hallo.", std::string("Dana")},
                             {2.0, 4.0, "Hi.", std::string("Lee")}};
        window.session().set_transcript(dialogue);

        QStringList found;
        for (int page = 0; page < ts::page_stack(window)->count(); ++page) {
            QVERIFY(ts::go_to_page(window, page));
            QApplication::processEvents();
            QStringList texts = shown_texts(ts::page_stack(window)->currentWidget());
            texts << ts::heading(window)->text() << ts::status_line(window)->text()
                  << ts::engine_state(window)->text();
            for (const QString& text : texts) {
                if (is_speaker_label(text)) {
                    continue;
                }
                if (english_texts.contains(text)) {
                    found << u"["_qs + QString::number(page) + u"] "_qs + text;
                    continue;
                }
                for (const QString& word : words_of(text)) {
                    if (english_words.contains(word)) {
                        found << u"["_qs + QString::number(page) + u"] "_qs + word + u" in: "_qs +
                                     text.left(120);
                    }
                }
            }
        }
        found.removeDuplicates();
        QVERIFY2(found.isEmpty(), qPrintable(code + u":\n"_qs + found.join(u"\n"_qs)));

        // The walk changed no setting: the window shows, it does not choose. Switching through
        // the languages changes only the language.
        QCOMPARE(clipwise::settings::load_settings(), before);
        for (const auto& language : clipwise::ui::LANGUAGES) {
            QVERIFY(ts::switch_language(window, QLatin1String(language.code)));
        }
        QVERIFY(ts::switch_language(window, code));
        QCOMPARE(clipwise::settings::load_settings(), before);
        window.close();
        QCOMPARE(clipwise::settings::load_settings(), before);
    }

private:
    QTemporaryDir user_data_;
};

QTEST_MAIN(WindowWordsTest)
#include "window_words_test.moc"
