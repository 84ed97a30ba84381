/*
 * Works on UTF-8 text by turning it into code points through Qt, scanning or cutting there, and
 * encoding the result again. `to_u32` and `to_utf8` are that bridge, and `is_space` settles what
 * counts as blank for trimming, splitting and slugs. The slug, file-name and web-address functions
 * trim first and then apply their own rules. No state is kept between calls, so they can be called
 * in any order.
 */
#include "core/base/text.h"

#include <algorithm>

#include <QChar>
#include <QList>
#include <QString>

#include "core/base/platform.h"

namespace clipwise::text {

std::u32string to_u32(std::string_view text) {
    const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // UCS-4 joins surrogate pairs: U+1F600 takes two units in the QString but is one element here,
    // so indexes and counts are in code points.
    const QList<uint> ucs4 = q.toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

std::string to_utf8(std::u32string_view text) {
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()))
        .toUtf8()
        .toStdString();
}

bool is_letter(char32_t c) {
    return QChar::isLetter(c);
}

bool is_word_char(char32_t c) {
    return c == U'_' || QChar::isLetterOrNumber(c);
}

bool is_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // U+2000 to U+200A are the fixed-width blanks; the zero-width space U+200B lies just
            // outside and counts as text.
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string trim(std::string_view text) {
    const std::u32string u = to_u32(text);
    std::size_t first = 0;
    std::size_t last = u.size();
    while (first < last && is_space(u[first])) {
        ++first;
    }
    while (last > first && is_space(u[last - 1])) {
        --last;
    }
    // With nothing to remove, the input bytes are returned untouched, undecodable ones included.
    // Only a text that is really trimmed goes through the re-encoding, which puts U+FFFD in their
    // place.
    if (first == 0 && last == u.size()) {
        return std::string(text);
    }
    return to_utf8(std::u32string_view(u).substr(first, last - first));
}

std::vector<std::string> split_whitespace(std::string_view text) {
    std::vector<std::string> words;
    const std::u32string u = to_u32(text);
    std::size_t i = 0;
    while (i < u.size()) {
        while (i < u.size() && is_space(u[i])) {
            ++i;
        }
        std::size_t start = i;
        while (i < u.size() && !is_space(u[i])) {
            ++i;
        }
        // After trailing blanks the scan stands at the end with an empty word, which must not be
        // stored: " a b " gives "a" and "b" only.
        if (i > start) {
            words.push_back(to_utf8(std::u32string_view(u).substr(start, i - start)));
        }
    }
    return words;
}

std::size_t code_point_count(std::string_view text) {
    return to_u32(text).size();
}

std::string first_code_points(std::string_view text, std::size_t count) {
    const std::u32string u = to_u32(text);
    // `substr` cuts the count down to what is there, so a count beyond the length returns the
    // whole text.
    return to_utf8(std::u32string_view(u).substr(0, count));
}

std::string last_code_points(std::string_view text, std::size_t count) {
    const std::u32string u = to_u32(text);
    // The `min` keeps the unsigned subtraction from wrapping: for 3 code points and a count of 5
    // the start is 3 - 3 = 0.
    return to_utf8(std::u32string_view(u).substr(u.size() - std::min(count, u.size())));
}

std::string to_lower(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toLower()
        .toUtf8()
        .toStdString();
}

// A separator is only remembered when met and written just before the next kept character, so none
// can end the slug. "A - & - B" becomes "a-b": the blanks and dashes set the flag once, and "&" is
// dropped without clearing it. The fallback is returned as given, not slugified.
std::string slugify(std::string_view text, std::string_view fallback) {
    const std::u32string lowered = to_u32(to_lower(trim(text)));
    std::u32string slug;
    bool pending_separator = false;
    for (char32_t c : lowered) {
        // This test must come before `is_word_char`, which accepts the underscore and would keep
        // it in the slug.
        if (c == U'_' || c == U'-' || is_space(c)) {
            pending_separator = true;
            continue;
        }
        if (!is_word_char(c)) {
            // Dropped characters do not split a run of separators in two.
            continue;
        }
        // With the slug still empty the separator is discarded, so "--a" gives "a".
        if (pending_separator && !slug.empty()) {
            slug.push_back(U'-');
        }
        pending_separator = false;
        slug.push_back(c);
    }
    return slug.empty() ? std::string(fallback) : to_utf8(slug);
}

std::string safe_filename(std::string_view name) {
    std::string replaced;
    replaced.reserve(name.size());
    for (char c : name) {
        // Where `char` is signed, bytes from 0x80 up are negative and would pass as control
        // characters, turning every non-ASCII letter into underscores.
        const auto byte = static_cast<unsigned char>(c);
        const bool reserved = byte < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' ||
                              c == '/' || c == '\\' || c == '|' || c == '?' || c == '*';
        replaced.push_back(reserved ? '_' : c);
    }
    // Trimming follows the replacement, so a tab or line feed at either end has already become "_"
    // and stays.
    std::string result = trim(replaced);
    // Windows drops dots at the end of a name. A name of dots alone ends up empty here and becomes
    // "untitled".
    while (!result.empty() && result.back() == '.') {
        result.pop_back();
    }
    return result.empty() ? std::string("untitled") : result;
}

bool is_url(std::string_view text) {
    const std::string lowered = to_lower(trim(text));
    return lowered.starts_with("http://") || lowered.starts_with("https://");
}

// Goes by the name alone, without opening the file. The extension keeps its dot, as in the lists:
// "clip.MP4" is compared as ".mp4", and a name without an extension matches nothing.
bool is_supported_media(const std::filesystem::path& path) {
    const std::string extension =
        to_lower(platform::to_qstring(path.extension()).toUtf8().toStdString());
    for (const char* known : kVideoExtensions) {
        if (extension == known) {
            return true;
        }
    }
    for (const char* known : kAudioExtensions) {
        if (extension == known) {
            return true;
        }
    }
    return false;
}

// Empty items keep their place: "a", "" and "b" joined with "," give "a,,b".
std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            joined += separator;
        }
        joined += items[i];
    }
    return joined;
}

}  // namespace clipwise::text
