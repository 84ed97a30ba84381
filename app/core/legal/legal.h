#pragma once

// The legal and privacy documents the program carries inside itself, so that they can be read
// offline: nine sections in English, German, Chinese and Russian, a first-launch notice about
// the development status, a plain-text rendering of the whole document, and Markdown exports.
// Any language code outside the four gives the English texts.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace clipwise::legal {

// A new value makes every user acknowledge the terms again.
inline constexpr std::string_view LEGAL_DOCUMENT_VERSION = "2026.07.3";
inline constexpr std::string_view LEGAL_EFFECTIVE_DATE = "2026-07-23";
inline constexpr std::array<std::string_view, 4> SUPPORTED_LANGUAGES{"en", "de", "zh", "ru"};

// What the packaged legal folder holds: the rendered documents (written by the build from this
// module), the third-party notices, the SBOM and the release and compliance documents.
inline constexpr std::array<std::string_view, 11> PACKAGED_LEGAL_FILES{
    "LEGAL.md",
    "LEGAL_EN.md",
    "LEGAL_DE.md",
    "LEGAL_ZH.md",
    "LEGAL_RU.md",
    "THIRD_PARTY_NOTICES.md",
    "SBOM.spdx.json",
    "LEGAL_PROCESSOR_RECIPIENT_MATRIX.md",
    "DATA_BREACH_RESPONSE_PLAN.md",
    "LEGAL_COUNSEL_HANDOFF.md",
    "RELEASE_SECURITY_RUNBOOK.md",
};

// The code itself when it is one of SUPPORTED_LANGUAGES, else "en".
std::string_view document_language(std::string_view lang);

struct Section {
    std::string title;
    std::string body;
};

struct FirstLaunchNotice {
    std::string title;
    std::string body;
    std::string pointer;  // points at the button that opens the full documents
};

FirstLaunchNotice first_launch_notice(std::string_view lang);

// The nine sections of the language, in order: the language's base texts with the fixed
// paragraphs, provider block, contact data and version embedded.
std::vector<Section> sections(std::string_view lang);

// The whole document as plain text: heading, version, effective date, regulatory line, then
// each section as "N. TITLE IN UPPER CASE" and its body, separated by empty lines; it ends with
// exactly one LF.
std::string legal_text(std::string_view lang);

// The Markdown form of one language: "# " + product name, an empty line, and `legal_text` in a
// fenced "text" block.
std::string markdown_document(std::string_view lang);

// "Corvane_Clipwise_Legal_" + code in upper case + "_" + LEGAL_DOCUMENT_VERSION + ".md"
std::string export_file_name(std::string_view lang);

// Creates `directory` with its parents and writes one Markdown file per language (en, de, zh,
// ru; existing files are replaced); returns their paths in that order. File-system errors are
// thrown (clipwise::FileWriteError, std::filesystem::filesystem_error).
std::vector<std::filesystem::path> export_documents(const std::filesystem::path& directory);

// Writes the rendered documents of the packaged legal folder into `directory`: LEGAL_EN.md,
// LEGAL_DE.md, LEGAL_ZH.md and LEGAL_RU.md (each `markdown_document`) and LEGAL.md, which holds
// all four languages. Returns the paths written. Throws like `export_documents`.
std::vector<std::filesystem::path> write_packaged_documents(const std::filesystem::path& directory);

// The folder "legal_docs" of read-only legal files shipped beside the program. A development
// run finds it in the build's output folder, where the build generates it.
std::filesystem::path packaged_legal_dir();

}  // namespace clipwise::legal
