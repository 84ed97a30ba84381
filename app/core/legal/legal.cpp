/*
 * Builds the legal documents from two sources: the fixed prose in `content::texts_for` and the
 * provider record. Requested languages pass through `document_language`, so an unknown code yields
 * English texts. `sections` takes the base titles and bodies and appends the variable paragraphs,
 * `legal_text` numbers and joins them, and `markdown_document` wraps that text for the two
 * functions that write files. Nothing is cached: each call renders again from constant data.
 * Paragraphs appear in the order they are appended, so the order of the steps in `sections` is the
 * order on the page.
 */
#include "core/legal/legal.h"

#include <QString>

#include "core/base/atomic_file.h"
#include "core/base/paths.h"
#include "core/legal/legal_config.h"
#include "core/legal/legal_content.h"

namespace clipwise::legal {

namespace {

constexpr const char* kParagraph = "\n\n";

// Tells which languages get the media-owner paragraph and the closing text of `footer_text`; both
// exist in English and German wording only.
bool has_own_imprint_language(std::string_view lang) {
    return lang == "en" || lang == "de";
}

// The provider block in German for the German document and in English for the other three,
// followed by the optional registration details that are present.
std::string imprint_block(std::string_view lang) {
    const std::string_view block_lang = lang == "de" ? "de" : "en";
    std::string block = provider_block(block_lang);
    // PROVIDER() in this build sets none of the optional fields, so the loop adds nothing and the
    // block stays at its six address lines.
    for (const auto& line : PROVIDER().optional_detail_lines(block_lang)) {
        block += '\n' + line;
    }
    return block;
}

// Goes through QString because the titles hold letters of several bytes in UTF-8:
// "Datenschutzerklärung" becomes "DATENSCHUTZERKLÄRUNG", which a byte-wise conversion would miss.
std::string upper(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toUpper()
        .toStdString();
}

// Changes ASCII letters only and does not depend on the locale, which is enough for language
// codes: "zh" becomes "ZH".
std::string upper_code(std::string_view lang) {
    std::string code(lang);
    for (char& c : code) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return code;
}

}  // namespace

// The comparison is exact, so "DE" and "de-AT" both give "en". The returned view points into
// SUPPORTED_LANGUAGES and not into the argument, so it stays valid after the caller's string is
// gone.
std::string_view document_language(std::string_view lang) {
    for (const auto code : SUPPORTED_LANGUAGES) {
        if (code == lang) {
            return code;
        }
    }
    return SUPPORTED_LANGUAGES.front();
}

FirstLaunchNotice first_launch_notice(std::string_view lang) {
    const auto& t = content::texts_for(document_language(lang));
    return {std::string(t.notice_title), std::string(t.notice_body), std::string(t.notice_pointer)};
}

std::vector<Section> sections(std::string_view lang) {
    const std::string_view code = document_language(lang);
    const auto& t = content::texts_for(code);
    const Provider& p = PROVIDER();

    std::vector<Section> result;
    // Titles and bodies are paired by position, so a language needs at least as many bodies as
    // titles.
    for (std::size_t i = 0; i < t.titles.size(); ++i) {
        result.push_back({std::string(t.titles[i]), std::string(t.bodies[i])});
    }
    // `number` counts from 1 as in the printed document: add(9, ...) changes result[8]. Zero or a
    // number above the count of titles would index outside the vector. The paragraph is joined
    // behind an empty line.
    const auto add = [&result](std::size_t number, const std::string& paragraph) {
        result[number - 1].body += kParagraph + paragraph;
    };

    add(1, imprint_block(code));
    add(1, std::string(t.website_label) + ": " + p.website + "\n" + std::string(t.support_label) +
               ": " + p.support_email);
    if (has_own_imprint_language(code)) {
        add(1, std::string(t.media_owner_label) + ": " + p.legal_name + " (" + p.brand_name +
                   ")\n" + std::string(code == "de" ? EDITORIAL_PURPOSE_DE : EDITORIAL_PURPOSE_EN));
    }

    add(2, std::string(t.privacy_local_data));
    add(2, std::string(t.privacy_logging));

    add(3, std::string(t.terms_liability));
    add(3, std::string(t.terms_reverse_engineering));

    // The licence section states what the package holds instead of a general base text.
    result[5].body = std::string(t.licences_statement);
    // Has to follow the assignment to result[5].body, which replaces the whole body and would
    // otherwise discard this paragraph.
    add(6, std::string(t.licences_records));

    add(8, std::string(t.beta_notice));

    add(9, std::string(t.contact_label) + ": " + p.email);
    // The postal address repeats the block of section 1, so a changed provider record shows in
    // both places.
    add(9, std::string(t.postal_label) + ":\n" + imprint_block(code));
    add(9, std::string(t.version_label) + " " + std::string(LEGAL_DOCUMENT_VERSION) + " \u00B7 " +
               std::string(t.effective_label) + " " + std::string(LEGAL_EFFECTIVE_DATE));
    if (has_own_imprint_language(code)) {
        // For Chinese and Russian the other branch builds a two-line notice from the language's
        // own sentences, since `footer_text` would answer in English.
        add(9, footer_text(code));
    } else {
        add(9, "\u00A9 2026 " + p.legal_name + " (" + p.brand_name + "). " +
                   std::string(t.rights_reserved) + "\n" + std::string(t.components_licence));
    }
    return result;
}

std::string legal_text(std::string_view lang) {
    const std::string_view code = document_language(lang);
    const auto& t = content::texts_for(code);
    std::string text;
    text += std::string(t.heading) + "\n";
    // This label and the next one are English in all four languages; the translated version line
    // stands in section 9.
    text += "Legal document version: " + std::string(LEGAL_DOCUMENT_VERSION) + "\n";
    text += "Effective date: " + std::string(LEGAL_EFFECTIVE_DATE) + "\n";
    text += std::string(t.regulatory);
    int number = 1;
    for (const Section& section : sections(code)) {
        text +=
            "\n\n" + std::to_string(number++) + ". " + upper(section.title) + "\n\n" + section.body;
    }
    // Trimming both ends and then adding one LF fixes the ending whatever the last paragraph ends
    // with. `markdown_document` relies on it to put the closing fence on its own line.
    const QString trimmed = QString::fromStdString(text).trimmed();
    return trimmed.toStdString() + "\n";
}

std::string markdown_document(std::string_view lang) {
    return "# " + PROVIDER().product_name + "\n\n```text\n" + legal_text(lang) + "```\n";
}

// The name follows the language really used: for "fr" the file name contains "EN".
std::string export_file_name(std::string_view lang) {
    return "Corvane_Clipwise_Legal_" + upper_code(document_language(lang)) + "_" +
           std::string(LEGAL_DOCUMENT_VERSION) + ".md";
}

// An existing directory is accepted. When a write throws, files of earlier languages stay on disk
// and the list of paths is lost to the caller.
std::vector<std::filesystem::path> export_documents(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    std::vector<std::filesystem::path> written;
    for (const auto code : SUPPORTED_LANGUAGES) {
        const auto path = directory / export_file_name(code);
        write_file_atomic(path, markdown_document(code));
        written.push_back(path);
    }
    return written;
}

std::vector<std::filesystem::path> write_packaged_documents(
    const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    std::vector<std::filesystem::path> written;
    std::string combined = "# " + PROVIDER().product_name + "\n";
    for (const auto code : SUPPORTED_LANGUAGES) {
        const auto path = directory / ("LEGAL_" + upper_code(code) + ".md");
        write_file_atomic(path, markdown_document(code));
        written.push_back(path);
        // Second-level headings separate the languages, and each text has its own fence, so its
        // line breaks and numbering are shown literally.
        combined += "\n## " + upper_code(code) + "\n\n```text\n" + legal_text(code) + "```\n";
    }
    const auto index = directory / "LEGAL.md";
    write_file_atomic(index, combined);
    // The combined file is written last but returned first: LEGAL.md, then EN, DE, ZH and RU, the
    // order in which PACKAGED_LEGAL_FILES begins.
    written.insert(written.begin(), index);
    return written;
}

std::filesystem::path packaged_legal_dir() {
    return paths::built_resource_root() / "legal_docs";
}

}  // namespace clipwise::legal
