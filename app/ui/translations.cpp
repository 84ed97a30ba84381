#include "ui/translations.h"

#include <array>
#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QFile>

#include "core/base/json_io.h"
#include "core/base/logging.h"

// Resource registration has to name the generated initialiser outside any namespace; calling
// it also keeps the linker from dropping the resource object out of the static library.
static void register_translation_resources() {
    Q_INIT_RESOURCE(translations);
}

namespace clipwise::ui {

namespace {

const QString kResourceFolder = QStringLiteral(":/translations");

// One piece of a text: literal text, or a placeholder with its name and format.
struct Piece {
    // Set only for a literal run; name, format_spec and raw are set only for a placeholder.
    QString literal;
    bool is_placeholder = false;
    QString name;
    QString format_spec;  // what follows the colon, "" when there is none
    QString raw;          // the placeholder as written, braces included
};

// ASCII letters only: in "{größe}" the name ends at "ö", where neither "}" nor ":" follows, so the
// text stays literal.
bool is_name_start(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

bool is_name_char(QChar c) {
    return is_name_start(c) || (c >= u'0' && c <= u'9');
}

// Splits a text into literal runs and placeholders. "{{" and "}}" are literal braces; a brace
// that opens no well-formed placeholder is literal too.
std::vector<Piece> split_text(const QString& text) {
    std::vector<Piece> pieces;
    QString literal;
    // Has to run before a placeholder is pushed, or the pieces would come out of order. Empty runs
    // are skipped, so adjacent placeholders have no blank piece between them.
    auto flush = [&] {
        if (!literal.isEmpty()) {
            Piece piece;
            piece.literal = literal;
            pieces.push_back(std::move(piece));
            literal.clear();
        }
    };
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        // Tested before the placeholder case, so "{{a}}" yields the literal "{a}". In "{{{a}}}"
        // the first pair gives "{", then "{a}" is a placeholder, and the last pair gives "}".
        if ((c == u'{' || c == u'}') && i + 1 < n && text[i + 1] == c) {
            literal += c;
            i += 2;
            continue;
        }
        if (c == u'{' && i + 1 < n && is_name_start(text[i + 1])) {
            qsizetype j = i + 1;
            while (j < n && is_name_char(text[j])) {
                ++j;
            }
            const QString name = text.mid(i + 1, j - i - 1);
            QString format_spec;
            bool closed = false;
            if (j < n && text[j] == u'}') {
                closed = true;
            } else if (j < n && text[j] == u':') {
                qsizetype k = j + 1;
                // Stopping at "{" as well keeps an unclosed placeholder from swallowing the next
                // one: in "{a:.1f {b}" the first brace turns literal and "{b}" is still found.
                while (k < n && text[k] != u'}' && text[k] != u'{') {
                    ++k;
                }
                if (k < n && text[k] == u'}') {
                    format_spec = text.mid(j + 1, k - j - 1);
                    // From here j is the closing brace in both forms, which raw and the next i
                    // rely on. For "{size:.1f}" at i = 0, j moves from 5 to 9, raw takes 10
                    // characters and scanning resumes at 10.
                    j = k;
                    closed = true;
                }
            }
            if (closed) {
                flush();
                Piece piece;
                piece.is_placeholder = true;
                piece.name = name;
                piece.format_spec = format_spec;
                piece.raw = text.mid(i, j - i + 1);
                pieces.push_back(std::move(piece));
                i = j + 1;
                continue;
            }
        }
        // Only this one character is consumed, so whatever follows a failed opening brace is
        // scanned again from the start.
        literal += c;
        ++i;
    }
    flush();
    return pieces;
}

// The number of decimals of a ".Nf" format, or nullopt for any other format.
std::optional<int> fixed_decimals(const QString& format_spec) {
    // The minimum of three characters rejects ".f", so there is at least one digit to convert.
    if (format_spec.size() < 3 || format_spec.front() != u'.' || format_spec.back() != u'f') {
        return std::nullopt;
    }
    bool ok = false;
    const QString digits = format_spec.mid(1, format_spec.size() - 2);
    // toInt alone would also accept a sign, as in ".+2f".
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
    }
    const int decimals = digits.toInt(&ok);
    // A number too large for int clears ok. The limit of 20 also keeps to_fixed within its buffer:
    // the largest double has 309 digits before the point, so sign, point and decimals bring it to
    // 331 of 400 characters.
    if (!ok || decimals > 20) {
        return std::nullopt;
    }
    return decimals;
}

// std::to_chars ignores the locale, so the decimal separator is a point in every language. Failure
// gives a null string, which fill_placeholders answers by keeping the placeholder as written.
QString to_fixed(double value, int decimals) {
    std::array<char, 400> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::fixed, decimals);
    if (ec != std::errc{}) {
        return {};
    }
    return QString::fromLatin1(buffer.data(), end - buffer.data());
}

QString to_shortest(double value) {
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc{}) {
        return {};
    }
    QString text = QString::fromLatin1(buffer.data(), end - buffer.data());
    // Marks whole numbers as floating-point: 5.0 comes out of to_chars as "5" and becomes "5.0".
    // Exponent forms such as "1e+20" are left alone, and the test for "n" spares "nan" and "inf".
    if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n')) {
        text += QStringLiteral(".0");
    }
    return text;
}

std::optional<json::Json> read_language_file(const QString& path, QStringList& problems) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problems << QStringLiteral("%1: cannot be read").arg(path);
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    auto parsed = json::parse(std::string_view(bytes.constData(), bytes.size()));
    if (!parsed || !parsed->is_object()) {
        problems << QStringLiteral("%1: not a JSON object").arg(path);
        return std::nullopt;
    }
    return parsed;
}

}  // namespace

// The match is exact and case-sensitive, so "DE" gives -1.
int language_column(const QString& code) {
    for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
        if (code == QLatin1String(LANGUAGES[i].code)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

StringTable StringTable::load(const QString& folder) {
    StringTable table;
    std::array<std::optional<json::Json>, kLanguageCount> files;
    for (std::size_t column = 0; column < kLanguageCount; ++column) {
        files[column] = read_language_file(
            folder + u'/' + QLatin1String(LANGUAGES[column].code) + QStringLiteral(".json"),
            table.problems_);
    }
    // Without English there are no keys, so the table stays empty and lookups hand back the key.
    // The other files were already read, so their read problems are listed too.
    if (!files[0]) {
        return table;
    }

    for (const auto& [key, value] : files[0]->items()) {
        const QString qkey = QString::fromStdString(key);
        // A skipped entry gets no row, so the same key in another language is reported below as
        // not an English key.
        if (!value.is_string()) {
            table.problems_ << QStringLiteral("en: '%1' is not text").arg(qkey);
            continue;
        }
        Row row;
        row[0] = QString::fromStdString(value.get<std::string>());
        table.keys_ << qkey;
        table.rows_.insert(qkey, row);
    }

    for (std::size_t column = 1; column < kLanguageCount; ++column) {
        const QString code = QLatin1String(LANGUAGES[column].code);
        // Stands in for a file that could not be read: each key then falls back to English, and
        // the missing texts are not reported one by one because the file itself already was.
        const json::Json empty = json::Json::object();
        const json::Json& texts = files[column] ? *files[column] : empty;
        for (const auto& [key, value] : texts.items()) {
            const QString qkey = QString::fromStdString(key);
            if (!table.rows_.contains(qkey)) {
                table.problems_ << QStringLiteral("%1: '%2' is not an English key").arg(code, qkey);
            }
        }
        for (const QString& key : std::as_const(table.keys_)) {
            // Each key in keys_ was given a row above, so operator[] finds it and does not insert
            // a blank one.
            Row& row = table.rows_[key];
            const auto found = texts.find(key.toStdString());
            if (found == texts.end() || !found->is_string()) {
                if (files[column]) {
                    table.problems_ << QStringLiteral("%1: '%2' has no text").arg(code, key);
                }
                row[column] = row[0];
                continue;
            }
            row[column] = QString::fromStdString(found->get<std::string>());
            // Both lists are sorted, distinct and include the formats, so word order and
            // repetition may differ between languages, but "{size}" against "{size:.1f}" is a
            // mismatch. The translated text is kept even when it is reported.
            const QStringList english = placeholders(row[0]);
            const QStringList own = placeholders(row[column]);
            if (own != english) {
                table.problems_ << QStringLiteral("%1: '%2' has placeholders {%3}, English {%4}")
                                       .arg(code, key, own.join(u", "), english.join(u", "));
            }
            const auto english_breaks = row[0].count(u'\n');
            const auto own_breaks = row[column].count(u'\n');
            if (own_breaks != english_breaks) {
                table.problems_ << QStringLiteral("%1: '%2' has %3 line breaks, English %4")
                                       .arg(code, key)
                                       .arg(own_breaks)
                                       .arg(english_breaks);
            }
        }
    }
    return table;
}

const StringTable& StringTable::shipped() {
    static const StringTable table = [] {
        // Must come before load, which finds the ":/translations" files only once they are
        // registered.
        register_translation_resources();
        StringTable loaded = load(kResourceFolder);
        const auto log = logging::get_logger("app.ui.translations");
        for (const QString& problem : loaded.problems()) {
            log.warning("String table: " + problem.toStdString());
        }
        return loaded;
    }();
    return table;
}

// The pointer leads into the table's own hash, so it is good only while that table lives and is
// not changed.
const StringTable::Row* StringTable::find(const QString& key) const {
    const auto it = rows_.constFind(key);
    return it == rows_.constEnd() ? nullptr : &it.value();
}

Translator::Translator(const QString& lang) : Translator(StringTable::shipped(), lang) {}

// Keeps the table's address, so the table must outlive the translator. English and column 0 are in
// place before set_language runs, so an unknown code leaves them standing.
Translator::Translator(const StringTable& table, const QString& lang)
    : table_(&table), lang_(QStringLiteral("en")) {
    set_language(lang);
}

void Translator::set_language(const QString& code) {
    const int column = language_column(code);
    // Column and code change together or not at all, so column_ is a valid index whenever t() uses
    // it.
    if (column >= 0) {
        column_ = column;
        lang_ = QLatin1String(LANGUAGES[column].code);
    }
}

QString Translator::t(const QString& key) const {
    const StringTable::Row* row = table_->find(key);
    return row ? (*row)[column_] : key;
}

QString value_key(const char* prefix, const QString& value) {
    QString key = QLatin1String(prefix);
    bool gap = false;
    for (QChar c : value.toLower()) {
        if (c.isLetterOrNumber()) {
            if (gap && !key.endsWith(QLatin1Char('_'))) {
                key += QLatin1Char('_');
            }
            key += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return key;
}

QString shown_value(const Translator& tr, const char* prefix, const QString& value) {
    const QString key = value_key(prefix, value);
    return tr.has(key) ? tr.t(key) : value;
}

QString PlaceholderValue::render(const QString& format_spec) const {
    if (const auto* text = std::get_if<QString>(&value_)) {
        return *text;
    }
    const auto decimals = fixed_decimals(format_spec);
    if (const auto* integer = std::get_if<long long>(&value_)) {
        // An integer can take a decimal format too: 3 under ".1f" becomes "3.0".
        return decimals ? to_fixed(static_cast<double>(*integer), *decimals)
                        : QString::number(*integer);
    }
    const double number = std::get<double>(value_);
    return decimals ? to_fixed(number, *decimals) : to_shortest(number);
}

// The text is split once and values are appended without another scan, so braces inside a value
// stay as they are. If a name is given twice, the first value wins.
QString fill_placeholders(const QString& text, std::initializer_list<Placeholder> values) {
    QString out;
    out.reserve(text.size());
    for (const Piece& piece : split_text(text)) {
        if (!piece.is_placeholder) {
            out += piece.literal;
            continue;
        }
        const Placeholder* match = nullptr;
        for (const Placeholder& value : values) {
            if (value.name == piece.name) {
                match = &value;
                break;
            }
        }
        // Checked before the value's type is known, so "{model:>8}" stays as written even when the
        // value is text.
        const bool format_known =
            piece.format_spec.isEmpty() || fixed_decimals(piece.format_spec).has_value();
        if (match == nullptr || !format_known) {
            out += piece.raw;
            continue;
        }
        const QString rendered = match->value.render(piece.format_spec);
        // Null and empty differ here: an empty but non-null text replaces the placeholder, while a
        // null string leaves it visible.
        out += rendered.isNull() ? piece.raw : rendered;
    }
    return out;
}

QStringList placeholders(const QString& text) {
    // The set both sorts and removes duplicates, which lets load compare two languages with a
    // plain inequality.
    std::set<QString> found;
    for (const Piece& piece : split_text(text)) {
        if (piece.is_placeholder) {
            found.insert(piece.raw.mid(1, piece.raw.size() - 2));
        }
    }
    return QStringList(found.begin(), found.end());
}

}  // namespace clipwise::ui
