#pragma once

// The prose of the legal documents in the four document languages: section titles, base
// bodies, the fixed paragraphs that the composition adds, the first-launch notice and the
// labels the composed sections use. Only legal.cpp reads this; it decides where each piece
// goes.

#include <array>
#include <string_view>

namespace clipwise::legal::content {

struct LanguageTexts {
    std::array<std::string_view, 9> titles;
    std::array<std::string_view, 9> bodies;  // base bodies; section 6's is replaced

    std::string_view heading;     // first line of the plain-text rendering
    std::string_view regulatory;  // fourth line of the plain-text rendering

    std::string_view notice_title;
    std::string_view notice_body;
    std::string_view notice_pointer;

    std::string_view privacy_local_data;         // section 2
    std::string_view privacy_logging;            // section 2
    std::string_view terms_liability;            // section 3
    std::string_view terms_reverse_engineering;  // section 3
    std::string_view licences_statement;         // section 6, ends in the audit status
    std::string_view licences_records;           // section 6
    std::string_view beta_notice;                // section 8

    std::string_view website_label;       // "Website"
    std::string_view support_label;       // "Support"
    std::string_view media_owner_label;   // imprint of en/de: "Media owner and publisher"
    std::string_view contact_label;       // section 9: general contact e-mail
    std::string_view postal_label;        // section 9: postal contact
    std::string_view version_label;       // section 9: "Document version"
    std::string_view effective_label;     // section 9: "effective"
    std::string_view rights_reserved;     // zh/ru ownership notice ending
    std::string_view components_licence;  // zh/ru: components keep their own licences
};

// The texts of a document language; English for any code outside en, de, zh, ru.
const LanguageTexts& texts_for(std::string_view lang);

}  // namespace clipwise::legal::content
