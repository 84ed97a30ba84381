// The string table as shipped (complete, consistent across languages), its loader's checks on
// broken files, the translator's language rules and the placeholder filling.

#include <algorithm>

#include <QFile>
#include <QGlyphRun>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include "ui/translations.h"

using clipwise::ui::fill_placeholders;
using clipwise::ui::LANGUAGES;
using clipwise::ui::placeholders;
using clipwise::ui::StringTable;
using clipwise::ui::Translator;

namespace {

// QVERIFY here returns only from this helper: the running test is marked as failed, but its own
// code goes on. The QFile destructor flushes and closes the file, so the bytes are on disk before
// a caller loads the folder.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// One translator per interface language, in column order.
std::vector<Translator> all_translators() {
    std::vector<Translator> translators;
    // The index in the result equals the column in a StringTable row, so translators[0] is
    // English. Tests rely on this when they pair a translator with an expected text.
    for (const auto& language : LANGUAGES) {
        translators.emplace_back(QLatin1String(language.code));
    }
    return translators;
}

}  // namespace

class TranslationsTest : public QObject {
    Q_OBJECT

private slots:
    // The problems found by the loader are joined into the failure message, so one failed run
    // shows them all.
    void shippedTableHasNoProblems() {
        const StringTable& table = StringTable::shipped();
        QVERIFY2(table.problems().isEmpty(), qPrintable(table.problems().join(u'\n')));
        // With an empty table the loop below would check nothing and pass.
        QVERIFY(!table.keys().isEmpty());

        // Lower-case words and digits joined by single underscores: tab_start matches, while
        // Tab_Start, tab__start and _start do not.
        static const QRegularExpression key_form(QStringLiteral("^[a-z0-9]+(_[a-z0-9]+)*$"));
        for (const QString& key : table.keys()) {
            QVERIFY2(key_form.match(key).hasMatch(), qPrintable(key));
            const StringTable::Row* row = table.find(key);
            QVERIFY(row != nullptr);
            // Row columns and LANGUAGES share one index, which lets the message name the language
            // of an empty text. Trimming makes a text of nothing but spaces or line breaks count
            // as empty.
            for (std::size_t column = 0; column < row->size(); ++column) {
                QVERIFY2(!(*row)[column].trimmed().isEmpty(),
                         qPrintable(key + u' ' + QLatin1String(LANGUAGES[column].code)));
            }
            // The suffix promises a text to be filled, so the English column needs at least one
            // placeholder. The reverse is not checked: a key without the suffix may hold
            // placeholders too.
            if (key.endsWith(QStringLiteral("_fmt"))) {
                QVERIFY2(!placeholders((*row)[0]).isEmpty(), qPrintable(key));
            }
        }
    }

    // Filling a text with the values its English text asks for must leave no placeholder
    // behind in any language.
    void englishValuesFillEveryLanguage() {
        const StringTable& table = StringTable::shipped();
        const auto translators = all_translators();
        // Counts the keys that really had something to fill, so that the test cannot pass by
        // skipping them all.
        int filled_keys = 0;
        for (const QString& key : table.keys()) {
            // Each entry keeps its format, for example "size:.1f" for {size:.1f}, so the
            // comparison below also notices a translation that changed only the format.
            const QStringList english = placeholders(translators[0].t(key));
            if (english.isEmpty()) {
                continue;
            }
            ++filled_keys;
            for (const Translator& translator : translators) {
                const QString text = translator.t(key);
                QCOMPARE(placeholders(text), english);
                // Fill name by name so that each value can be found in the result.
                QString result = text;
                for (const QString& placeholder : english) {
                    // Values are looked up by bare name, so "size:.1f" is cut to "size".
                    const QString name = placeholder.section(u':', 0, 0);
                    // The value is a text such as "<size>". Text goes in unchanged even under a
                    // number format, and it has no braces, so a later round cannot take it for a
                    // placeholder. Names without a value yet stay in place until their own round.
                    result = fill_placeholders(result, {{name, QStringLiteral("<%1>").arg(name)}});
                    QVERIFY2(result.contains(u'<' + name + u'>'),
                             qPrintable(key + u' ' + translator.lang() + u' ' + name));
                }
                // Doubled braces become single in the first round, so a text with {{word}} next to
                // a real placeholder would be reported here.
                QVERIFY2(placeholders(result).isEmpty(),
                         qPrintable(key + u' ' + translator.lang() + u": "_qs + result));
            }
        }
        // At least one key must have gone through the loop.
        QVERIFY(filled_keys > 0);
    }

    // Each row is named after its key, so a failure shows which text differs. The texts stand in
    // column order: English, German, Chinese, Russian.
    void exampleRows_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("texts");
        auto row = [](const char* key, QStringList texts) {
            QTest::newRow(key) << QString::fromLatin1(key) << texts;
        };
        row("tab_start", {u"Start"_qs, u"Start"_qs, u"开始"_qs, u"Старт"_qs});
        row("tab_prompt",
            {u"Master Prompt"_qs, u"Master-Prompt"_qs, u"主提示词"_qs, u"Мастер-промпт"_qs});
        row("tab_howto", {u"HOW TO"_qs, u"ANLEITUNG"_qs, u"使用指南"_qs, u"КАК ПОЛЬЗОВАТЬСЯ"_qs});
        row("tab_settings", {u"Settings"_qs, u"Einstellungen"_qs, u"设置"_qs, u"Настройки"_qs});
        row("status_ready", {u"Ready."_qs, u"Bereit."_qs, u"就绪。"_qs, u"Готово."_qs});
        row("status_stopping", {u"Stopping safely..."_qs, u"Wird sicher gestoppt..."_qs,
                                u"正在安全停止..."_qs, u"Безопасная остановка..."_qs});
        row("err_generic", {u"Something went wrong:"_qs, u"Etwas ist schiefgelaufen:"_qs,
                            u"出现错误："_qs, u"Произошла ошибка:"_qs});
        row("engine_partial",
            {u"Model needed"_qs, u"Modell nötig"_qs, u"需要模型"_qs, u"Нужна модель"_qs});
        row("project_saved_fmt", {u"Project saved: {name}"_qs, u"Projekt gespeichert: {name}"_qs,
                                  u"项目已保存：{name}"_qs, u"Проект сохранён: {name}"_qs});
        // Three languages share this text; the Russian one differs only in its unit, written in
        // Cyrillic.
        const QString progress = u"{action} '{model}' — {percent}% · {done} / {total} MB"_qs;
        row("wm_progress_fmt", {progress, progress, progress,
                                u"{action} '{model}' — {percent}% · {done} / {total} МБ"_qs});
        row("rp_gpu_cuda", {u"NVIDIA GPU / CUDA"_qs, u"NVIDIA GPU / CUDA"_qs,
                            u"NVIDIA GPU / CUDA"_qs, u"NVIDIA GPU / CUDA"_qs});
        row("ffmpeg_source", {u"FFmpeg"_qs, u"FFmpeg"_qs, u"FFmpeg"_qs, u"FFmpeg"_qs});
        // {} gives a null string, which exampleRows skips, so these translations can be reworded
        // without touching the test.
        row("beta_ended_body", {u"Corvane Clipwise Beta has ended.\nA required update is "
                                u"available.\nPlease update to continue."_qs,
                                {},
                                {},
                                {}});
        // The expected text keeps its placeholders and formats because t() returns the text
        // unfilled. The adjacent pieces form one literal, and the suffix on the last piece applies
        // to the whole.
        row("local_ai_install_summary_fmt",
            {u"Install Local AI?\n\nModel: {model} ({size:.1f} GB)\nSource: {source}\nRunner: "
             u"{runner}\nDevice mode: {device}\nDestination: {dest}\nRequired space: "
             u"{required:.1f} GB\nFree space: {free:.1f} GB\nModel licence: {license}\nLicence "
             u"text/source: {license_access}\nRunner licence: {runner_license}\nOptional CUDA "
             u"terms: {cuda_license}\n\nModel weights stay only in your selected models folder. "
             u"Nothing is uploaded."_qs,
             {},
             {},
             {}});
    }

    // Fixed texts; an empty expectation means only the English text is fixed.
    void exampleRows() {
        // QFETCH finds a column by the variable's name and type, so both must match what
        // exampleRows_data declares.
        QFETCH(QString, key);
        QFETCH(QStringList, texts);
        const auto translators = all_translators();
        for (std::size_t column = 0; column < translators.size(); ++column) {
            // The list is indexed by column, so a row needs an entry for every language, even if
            // it is only {}.
            const QString& expected = texts[static_cast<qsizetype>(column)];
            if (!expected.isNull()) {
                QCOMPARE(translators[column].t(key), expected);
            }
        }
    }

    // Keys that callers build from a prefix and a core state code, and the keys that online
    // import errors carry: each must be in the table.
    void keysBuiltFromCoreCodesExist() {
        // The codes are written out by hand below. A new code is covered only once it is added to
        // its list.
        QStringList keys;
        // Gives keys such as local_ai_gpu_missing_cuda.
        for (const char* gpu :
             {"ready", "missing_cuda", "cpu_only_runner", "not_available", "missing_runner"}) {
            keys << u"local_ai_gpu_"_qs + QLatin1String(gpu);
        }
        for (const char* runner : {"gpu_enabled", "cpu_only"}) {
            keys << u"local_ai_runner_"_qs + QLatin1String(runner);
        }
        for (const char* source : {"bundled", "runtime", "path", "missing"}) {
            keys << u"ffmpeg_source_"_qs + QLatin1String(source);
        }
        for (const char* error :
             {"private", "login", "live", "drm", "unavailable", "no_audio", "network", "generic"}) {
            keys << u"yt_err_"_qs + QLatin1String(error);
        }
        for (const Translator& translator : all_translators()) {
            for (const QString& key : keys) {
                // An unknown key comes back as itself, so a different result proves that the key
                // exists. A text missing in one language would still pass through the English
                // fallback; shippedTableHasNoProblems covers that case.
                QVERIFY2(translator.t(key) != key, qPrintable(key + u' ' + translator.lang()));
            }
        }
    }

    // German speaks to the user as "du": a capitalised "Sie", "Ihnen" or "Ihr..." inside a
    // sentence is the formal address (at a sentence's start "Sie" may be "they" and is let be).
    void germanUsesTheInformalAddress() {
        static const QRegularExpression formal(QStringLiteral(
            "(?<![.!?>:\\n]\\s)(?<![.!?>:\\n])(?<!^)\\b(Sie|Ihnen|Ihre?[mnrs]?)\\b"));
        const Translator german(QStringLiteral("de"));
        QStringList found;
        for (const QString& key : StringTable::shipped().keys()) {
            const QString text = german.t(key);
            if (formal.match(text).hasMatch()) {
                found << key + u": "_qs + text;
            }
        }
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    }

    void howtoStepsAreAnOrderedListInEveryLanguage() {
        static const QRegularExpression item(QStringLiteral("<li>(.*?)</li>"));
        for (const Translator& translator : all_translators()) {
            const QString steps = translator.t(QStringLiteral("howto_steps"));
            QVERIFY(steps.startsWith(u"<ol>"_qs) && steps.endsWith(u"</ol>"_qs));
            // The number of steps is fixed for all languages, so adding or removing one means
            // changing every translation and this number together.
            QCOMPARE(steps.count(u"<li>"_qs), 12);
            QCOMPARE(steps.count(u"<li>"_qs), steps.count(u"</li>"_qs));
            QCOMPARE(steps.count(u"<b>"_qs), steps.count(u"</b>"_qs));
            // Qt widgets with automatic text format use this same guess to choose between markup
            // and plain text. If it failed, the tags would be shown to the user.
            QVERIFY(Qt::mightBeRichText(steps));
            // Rendered as rich text, no markup may be left over.
            QTextDocument document;
            document.setHtml(steps);
            // An escaped "&lt;" also turns into "<" in the plain text, so the steps cannot use
            // that character at all.
            QVERIFY2(!document.toPlainText().contains(u'<'), qPrintable(translator.lang()));
        }
    }

    // The fonts the set-up installs must draw every character of every language (Chinese
    // included) with the families the style sheet asks for and Qt's font fallback.
    void everyTextHasGlyphs() {
        // The families are tried in this order, and Qt looks in other installed fonts for
        // characters they lack. The result therefore depends on the fonts of the machine that runs
        // the test.
        QFont font;
        font.setFamilies({u"Segoe UI"_qs, u"Inter"_qs, u"sans-serif"_qs});
        font.setPixelSize(14);
        for (const Translator& translator : all_translators()) {
            for (const QString& key : StringTable::shipped().keys()) {
                QString text = translator.t(key);
                // A line feed is nothing to draw, so it must not take part in the search for
                // missing glyphs.
                text.replace(u'\n', u' ');
                QTextLayout layout(text, font);
                layout.beginLayout();
                // No width is set, so this single line takes in the whole text and no character is
                // left out of the glyph runs.
                layout.createLine();
                layout.endLayout();
                // Text drawn with several fonts gives a separate run for each, so characters from
                // a fallback font are checked too.
                for (const QGlyphRun& run : layout.glyphRuns()) {
                    const auto glyphs = run.glyphIndexes();
                    // Glyph index 0 is a font's "missing glyph" box. One such index means that
                    // neither the listed families nor the fallback had the character.
                    QVERIFY2(std::find(glyphs.begin(), glyphs.end(), 0u) == glyphs.end(),
                             qPrintable(key + u' ' + translator.lang() + u" in "_qs +
                                        run.rawFont().familyName()));
                }
            }
        }
    }

    // The order of LANGUAGES is part of the contract, since a language's position is also its
    // column in every row. language_column must lead from each code back to that position.
    void languagesAndCodes() {
        QCOMPARE(LANGUAGES.size(), std::size_t{4});
        const QStringList codes{u"en"_qs, u"de"_qs, u"zh"_qs, u"ru"_qs};
        // The short form in a label need not be the code: Chinese has the code zh but the label
        // starts with CN.
        const QStringList labels{u"EN English"_qs, u"DE Deutsch"_qs, u"CN 中文"_qs,
                                 u"RU Русский"_qs};
        for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
            QCOMPARE(QLatin1String(LANGUAGES[i].code), codes[static_cast<qsizetype>(i)]);
            QCOMPARE(clipwise::ui::language_label(LANGUAGES[i]), labels[static_cast<qsizetype>(i)]);
            QCOMPARE(clipwise::ui::language_column(codes[static_cast<qsizetype>(i)]),
                     static_cast<int>(i));
        }
        // A code that is not listed gives -1, and the comparison is case-sensitive.
        QCOMPARE(clipwise::ui::language_column(u"EN"_qs), -1);
    }

    void translatorLanguageRules() {
        // The constructor and set_language treat an unknown code differently: a new translator
        // starts in English, while an existing one keeps the language it has.
        QCOMPARE(Translator().lang(), u"en"_qs);
        QCOMPARE(Translator(u"fr"_qs).lang(), u"en"_qs);
        QCOMPARE(Translator(u""_qs).lang(), u"en"_qs);
        QCOMPARE(Translator(u"ru"_qs).lang(), u"ru"_qs);

        Translator german(u"de"_qs);
        // Falling back to English here would switch a running interface away from the user's
        // choice.
        german.set_language(u"fr"_qs);
        QCOMPARE(german.lang(), u"de"_qs);
        QCOMPARE(german.t(u"tab_settings"_qs), u"Einstellungen"_qs);
        // The same object changes language, and the next t() call already uses the new column.
        german.set_language(u"zh"_qs);
        QCOMPARE(german.lang(), u"zh"_qs);
        QCOMPARE(german.t(u"tab_settings"_qs), u"设置"_qs);
        german.set_language(u"DE"_qs);  // codes are lower case
        QCOMPARE(german.lang(), u"zh"_qs);
    }

    void unknownKeyComesBackUnchanged() {
        for (const Translator& translator : all_translators()) {
            // The key itself is the result, so a missing entry shows up as readable text instead
            // of a blank.
            QCOMPARE(translator.t(u"no_such_key"_qs), u"no_such_key"_qs);
            QCOMPARE(translator.t(u""_qs), u""_qs);
            // Lookup is case-sensitive: tab_start is in the table, this spelling is not.
            QCOMPARE(translator.t(u"Tab_Start"_qs), u"Tab_Start"_qs);
        }
    }

    // The loader must notice what a translator can get wrong, and still give every known key
    // a text.
    void loaderReportsBrokenFiles() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // In a raw literal, \n reaches the file as a JSON escape and becomes a real line break
        // only when parsed. This file sets the known keys, and with them the placeholders and line
        // breaks that the other three are measured against.
        write_file(dir.filePath(u"en.json"_qs),
                   R"({"greet": "Hello {name}", "two_lines": "a\nb", "plain": "Plain",
                       "size_fmt": "{size:.1f} GB"})");
        // German lacks a key and brings one English does not know.
        write_file(dir.filePath(u"de.json"_qs),
                   R"({"greet": "Hallo {name}", "two_lines": "a\nb", "plain": "Schlicht",
                       "extra": "Zusatz"})");
        // Chinese renamed a placeholder and dropped the format of another.
        write_file(dir.filePath(u"zh.json"_qs),
                   R"({"greet": "你好 {nom}", "two_lines": "a\nb", "plain": "普通",
                       "size_fmt": "{size} GB"})");
        // Russian lost a line break and holds a number where text belongs.
        write_file(dir.filePath(u"ru.json"_qs),
                   R"({"greet": "Привет {name}", "two_lines": "a b", "plain": 5,
                       "size_fmt": "{size:.1f} ГБ"})");

        const StringTable table = StringTable::load(dir.path());
        // Keys keep the order of the English file, which is not alphabetical here, and the German
        // "extra" does not become a key.
        QCOMPARE(table.keys(),
                 (QStringList{u"greet"_qs, u"two_lines"_qs, u"plain"_qs, u"size_fmt"_qs}));
        // Two problems for each translation. Only the start of each message is fixed, so the rest
        // of its wording can change freely.
        const QStringList expected_fragments{
            u"de: 'size_fmt' has no text"_qs,   u"de: 'extra' is not an English key"_qs,
            u"zh: 'greet' has placeholders"_qs, u"zh: 'size_fmt' has placeholders"_qs,
            u"ru: 'two_lines' has 0 line"_qs,   u"ru: 'plain' has no text"_qs,
        };
        for (const QString& fragment : expected_fragments) {
            const bool found =
                std::any_of(table.problems().begin(), table.problems().end(),
                            [&](const QString& problem) { return problem.contains(fragment); });
            QVERIFY2(found, qPrintable(fragment + u" in:\n"_qs + table.problems().join(u'\n')));
        }
        // The equal count rules out extra reports. For example, the missing German size_fmt gives
        // one problem, not a second one about its placeholders.
        QCOMPARE(table.problems().size(), expected_fragments.size());

        // A missing text falls back to English; everything else is taken as written.
        QCOMPARE(Translator(table, u"de"_qs).t(u"size_fmt"_qs), u"{size:.1f} GB"_qs);
        // The number 5 is not turned into the text "5"; it counts as missing, so the English text
        // is used.
        QCOMPARE(Translator(table, u"ru"_qs).t(u"plain"_qs), u"Plain"_qs);
        QCOMPARE(Translator(table, u"zh"_qs).t(u"plain"_qs), u"普通"_qs);
        // "Zusatz" is not reachable: a key that English lacks is unknown in every language.
        QCOMPARE(Translator(table, u"de"_qs).t(u"extra"_qs), u"extra"_qs);
    }

    void loaderReportsMissingAndMalformedFiles() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        write_file(dir.filePath(u"en.json"_qs), R"({"plain": "Plain"})");
        write_file(dir.filePath(u"de.json"_qs), R"({"plain": "Schlicht")");  // cut short
        // This is valid JSON, but an array at the top level is refused just like the broken file
        // above.
        write_file(dir.filePath(u"zh.json"_qs), R"(["plain"])");
        // no ru.json at all

        const StringTable table = StringTable::load(dir.path());
        // A file that cannot be used gives one problem, without a further one for each of its
        // keys. A mismatch ends the test here, so the indexes below stay within the list.
        QCOMPARE(table.problems().size(), 3);
        // Problems come in language order, de, zh, ru, which the fixed indexes depend on.
        QVERIFY(table.problems()[0].contains(u"de.json: not a JSON object"_qs));
        QVERIFY(table.problems()[1].contains(u"zh.json: not a JSON object"_qs));
        QVERIFY(table.problems()[2].contains(u"ru.json: cannot be read"_qs));
        // English has its own text; the three others have no usable file and fall back to it.
        for (const auto& language : LANGUAGES) {
            QCOMPARE(Translator(table, QLatin1String(language.code)).t(u"plain"_qs), u"Plain"_qs);
        }

        // A folder that does not exist still gives a usable table: no keys, one problem for each
        // of the four files, and lookups that return the key.
        const StringTable nothing = StringTable::load(dir.filePath(u"absent"_qs));
        QVERIFY(nothing.keys().isEmpty());
        QCOMPARE(nothing.problems().size(), 4);
        QCOMPARE(Translator(nothing, u"de"_qs).t(u"plain"_qs), u"plain"_qs);
    }

    // The rows hold only templates and results; the values they refer to, such as size = 44.4, are
    // set in fillPlaceholders.
    void fillPlaceholders_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << u"Project saved: {name}"_qs << u"Project saved: Demo"_qs;
        QTest::newRow("repeated") << u"{name}/{name}"_qs << u"Demo/Demo"_qs;
        QTest::newRow("one decimal") << u"{size:.1f} MB"_qs << u"44.4 MB"_qs;
        // 0.25 is exact in binary and lies midway between 0.2 and 0.3, so the even last digit
        // wins.
        QTest::newRow("tie rounds to even") << u"{tie:.1f}"_qs << u"0.2"_qs;
        // The double nearest to 0.05 is slightly above it, so this is no tie and rounds up to 0.1.
        // Rounding the decimal digits half to even would give 0.0.
        QTest::newRow("binary value decides") << u"{low:.1f}"_qs << u"0.1"_qs;
        QTest::newRow("integer under a format") << u"{count:.1f}"_qs << u"7.0"_qs;
        QTest::newRow("large integer") << u"{big}"_qs << u"8589934592"_qs;
        QTest::newRow("negative") << u"{neg:.2f}"_qs << u"-1.50"_qs;
        // A floating-point 5.0 keeps its ".0" without a format, while the integer count is written
        // as plain 7.
        QTest::newRow("float without format") << u"{size} / {whole}"_qs << u"44.4 / 5.0"_qs;
        QTest::newRow("text under a format") << u"{name:.1f}"_qs << u"Demo"_qs;
        QTest::newRow("unknown name stays") << u"a {missing} b"_qs << u"a {missing} b"_qs;
        // The name is known, but a format that is not supported leaves the whole placeholder as it
        // was.
        QTest::newRow("unknown format stays") << u"{size:>8}"_qs << u"{size:>8}"_qs;
        QTest::newRow("doubled braces") << u"{{name}} is {name}"_qs << u"{name} is Demo"_qs;
        // The open brace is kept as text, and the search goes on behind it, so the second {name}
        // is still filled.
        QTest::newRow("unclosed brace") << u"{name and {name}"_qs << u"{name and Demo"_qs;
        QTest::newRow("not a name") << u"{1} {} { name}"_qs << u"{1} {} { name}"_qs;
        // The inserted value is itself "{name}". It must stay so: with a second pass over the
        // result, a user's text containing braces would be changed.
        QTest::newRow("value not expanded again") << u"{braced}"_qs << u"{name}"_qs;
        QTest::newRow("line breaks kept") << u"A: {count}\nB: {name}"_qs << u"A: 7\nB: Demo"_qs;
        QTest::newRow("non-ASCII around") << u"项目已保存：{name}"_qs << u"项目已保存：Demo"_qs;
    }

    void fillPlaceholders() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // All rows share this set, so names that a text does not use must do no harm. The shift
        // starts from a qint64 because 1 << 33 does not fit a 32-bit int.
        const QString filled = fill_placeholders(text, {{u"name"_qs, u"Demo"_qs},
                                                        {u"size"_qs, 44.4},
                                                        {u"tie"_qs, 0.25},
                                                        {u"low"_qs, 0.05},
                                                        {u"count"_qs, 7},
                                                        {u"big"_qs, qint64{1} << 33},
                                                        {u"neg"_qs, -1.5},
                                                        {u"whole"_qs, 5.0},
                                                        {u"braced"_qs, "{name}"}});
        QCOMPARE(filled, expected);
    }

    void placeholderSets() {
        // b occurs twice but is listed once, the format stays with its name, and neither the
        // doubled braces nor the unclosed {e count.
        QCOMPARE(placeholders(u"a {b} {c:.1f} {{d}} {b} {e"_qs),
                 (QStringList{u"b"_qs, u"c:.1f"_qs}));
        QCOMPARE(placeholders(u"no placeholders {{here}}"_qs), QStringList{});
    }
};

// Generates main() with the application object that fonts and text layouts need. The .moc include
// after it is required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TranslationsTest)
#include "translations_test.moc"
