#pragma once

// Every text the window shows, looked up by key in one string table with a column per
// interface language. The table is data that translators edit: one JSON object per language
// (app/ui/translations/<code>.json, key → text, in the same key order as en.json), compiled into
// the program as Qt resources.
//
// Texts may carry named placeholders such as "{model}" or "{size:.1f}" (one decimal place);
// the caller fills them with `fill_placeholders`. Every language's text of a key carries the
// same placeholders, so values that fill the English text fill every other language as well.

#include <array>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <variant>

#include <QHash>
#include <QString>
#include <QStringList>

namespace clipwise::ui {

struct LanguageEntry {
    const char* code;
    const char16_t* label;  // the sidebar button's label (UTF-16, so any compiler reads it alike)
};

// The interface languages in sidebar order; the position is the column of the string table.
inline constexpr std::array<LanguageEntry, 4> LANGUAGES{{
    {"en", u"EN English"},
    {"de", u"DE Deutsch"},
    {"zh", u"CN \u4E2D\u6587"},                                // CN 中文
    {"ru", u"RU \u0420\u0443\u0441\u0441\u043A\u0438\u0439"},  // RU Русский
}};

// The sidebar label of a language entry.
inline QString language_label(const LanguageEntry& entry) {
    return QString::fromUtf16(entry.label);
}

inline constexpr std::size_t kLanguageCount = LANGUAGES.size();

// The column of a language code, or -1 when the code is not one of LANGUAGES.
int language_column(const QString& code);

// The string table: key → the texts in the column order of LANGUAGES.
class StringTable {
public:
    using Row = std::array<QString, kLanguageCount>;

    // Reads "<code>.json" for every language from `folder` (a file-system folder or a Qt
    // resource folder such as ":/translations"). English decides which keys exist and their
    // order. Whatever does not fit (an unreadable file, a missing or unknown key, a text that
    // is not a string, placeholders or line breaks that differ from English) is listed in
    // `problems()`; a text missing from a language is then filled with the English one so that
    // the window never shows a bare key for a known entry.
    static StringTable load(const QString& folder);

    // The table compiled into the program, loaded once. Its problems are logged at that time.
    static const StringTable& shipped();

    // The row of a key, or nullptr when the table does not hold it.
    const Row* find(const QString& key) const;
    // The keys in the order of the English file.
    const QStringList& keys() const { return keys_; }
    // Readable descriptions of everything `load` found wrong, empty for a sound table.
    const QStringList& problems() const { return problems_; }

private:
    QHash<QString, Row> rows_;
    QStringList keys_;
    QStringList problems_;
};

// Picks the column of the current interface language. Cheap to copy; all translators share the
// shipped table unless a test hands in its own.
class Translator {
public:
    // A code that is not one of LANGUAGES gives English.
    explicit Translator(const QString& lang = QStringLiteral("en"));
    Translator(const StringTable& table, const QString& lang);

    const QString& lang() const { return lang_; }
    // Takes the code when it is one of LANGUAGES; any other code leaves the language unchanged.
    void set_language(const QString& code);

    // The key's text in the current language; a key the table does not hold comes back
    // unchanged (callers use that to tell an untranslated key).
    QString t(const QString& key) const;
    // Whether the table holds the key.
    bool has(const QString& key) const { return table_->find(key) != nullptr; }

private:
    const StringTable* table_;
    QString lang_;
    int column_ = 0;
};

// The string table's key of a value the program stores in English (a setting, a content
// choice, a language name): `prefix`, then the value in lower case with every run of other
// characters as one underscore ("Tech / AI" under "thumb_style_" is "thumb_style_tech_ai").
QString value_key(const char* prefix, const QString& value);

// A stored value as the window shows it in the language of `tr`: the text of its key under
// `prefix`, or the value as stored when the table has none (a name the table does not know, a
// language code the speech engine detected).
QString shown_value(const Translator& tr, const char* prefix, const QString& value);

// The prefix of the language names the window shows: the transcription languages as the speech
// engine, the settings and the command line name them, and the output languages.
inline constexpr const char* kLanguageNamePrefix = "language_name_";

// A value for one named placeholder: text, or a number that a format such as
// ":.1f" can shape.
class PlaceholderValue {
public:
    PlaceholderValue(const QString& text) : value_(text) {}
    PlaceholderValue(const char* text) : value_(QString::fromUtf8(text)) {}
    PlaceholderValue(const std::string& text) : value_(QString::fromStdString(text)) {}
    template <std::integral T>
    PlaceholderValue(T number) : value_(static_cast<long long>(number)) {}
    template <std::floating_point T>
    PlaceholderValue(T number) : value_(static_cast<double>(number)) {}

    // The value as it replaces a placeholder with the given format ("" for none).
    QString render(const QString& format_spec) const;

private:
    std::variant<QString, long long, double> value_;
};

struct Placeholder {
    QString name;
    PlaceholderValue value;
};

// Replaces "{name}" and "{name:.Nf}" by the named values. A number under ".Nf" is written with
// N decimals (correctly rounded); without a format an integer is written in decimal and
// a floating-point value in its shortest form that reads back the same ("44.4", "5.0"); text
// is inserted as it is, with or without a format. "{{" and "}}" stand for single braces.
// A placeholder whose name has no value, or whose format is not understood, stays in the
// text as it was written, so a mistake shows instead of breaking the message.
QString fill_placeholders(const QString& text, std::initializer_list<Placeholder> values);

// The distinct placeholders of a text as written between the braces ("model", "size:.1f"),
// sorted. Doubled braces are not placeholders.
QStringList placeholders(const QString& text);

}  // namespace clipwise::ui
