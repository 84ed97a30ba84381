/*
 * Holds the provider's data and turns it into text lines for the imprint and the footer.
 * `PROVIDER` supplies one constant record, its member functions produce labelled lines, and
 * `joined` makes them into a single text without a final line break. The language test is the same
 * throughout: exactly "de" selects German, and other values select English.
 */
#include "core/legal/legal_config.h"

#include <utility>

#include "core/base/text.h"

namespace clipwise::legal {

namespace {

bool is_german(std::string_view lang) {
    return lang == "de";
}

// The separator goes in front of a line once there is text, so {"a", "b"} gives "a\nb" and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) {
            text += '\n';
        }
        text += line;
    }
    return text;
}

}  // namespace

// The provider's identity is configuration of this build: a release for another provider
// changes these values and nothing else.
const Provider& PROVIDER() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // Initialisation of a local static is thread-safe. The optional fields are not set here and so
    // count as absent.
    static const Provider provider = [] {
        Provider p;
        p.legal_name = "Corvane AI Software";
        p.brand_name = "Corvane AI";
        p.product_name = "Corvane Clipwise";
        p.street = "Beispielstra\u00DFe 1";
        p.postal_code = "10115";
        p.city = "Berlin";
        p.country = "Germany";
        p.country_de = "Deutschland";
        p.email = "hello@corvane.ai";
        p.support_email = "support@corvane.ai";
        p.website = "https://corvane.ai";
        return p;
    }();
    return provider;
}

// The `extern` declarations in the header give this constant and the next external linkage;
// without them a const at namespace scope would be local to this source file.
const std::string_view EDITORIAL_PURPOSE_EN =
    "Editorial purpose: information about the software Corvane Clipwise, how it is used, how it "
    "handles data, and the terms under which it is provided.";
const std::string_view EDITORIAL_PURPOSE_DE =
    "Grundlegende Richtung: Information \u00FCber die Software Corvane Clipwise, ihre Nutzung, "
    "ihren Umgang mit Daten und die Bedingungen, unter denen sie bereitgestellt wird.";

std::vector<std::string> Provider::address_lines(std::string_view lang) const {
    const bool de = is_german(lang);
    return {legal_name,
            brand_name,
            street,
            postal_code + " " + city,
            de ? country_de : country,
            std::string(de ? "E-Mail" : "Email") + ": " + email};
}

std::vector<std::string> Provider::optional_detail_lines(std::string_view lang) const {
    const bool de = is_german(lang);
    // Each row pairs a pointer to a field of this object with its English and German label, in
    // that order. The order of the rows is the order of the printed lines, and a new optional
    // field needs a row here to be shown.
    const std::pair<const std::optional<std::string>*, std::pair<const char*, const char*>>
        fields[] = {
            {&legal_form, {"Legal form", "Rechtsform"}},
            {&company_register_number, {"Company register number", "Registernummer"}},
            {&company_register_court, {"Register court", "Registergericht"}},
            {&vat_id, {"VAT ID", "USt-IdNr."}},
            {&trade_authority, {"Trade authority", "Gewerbebeh\u00F6rde"}},
            {&chamber_membership, {"Chamber membership", "Kammerzugeh\u00F6rigkeit"}},
            {&professional_rules, {"Professional rules", "Berufsrechtliche Vorschriften"}},
            {&dpo_contact, {"Data protection officer", "Datenschutzbeauftragte:r"}},
            {&security_email, {"Security contact", "Sicherheitskontakt"}},
        };
    std::vector<std::string> lines;
    for (const auto& [value, labels] : fields) {
        // `*value` is the optional and `**value` its text. A text of white space alone counts as
        // absent, while a text that is kept is printed untrimmed.
        if (*value && !text::trim(**value).empty()) {
            lines.push_back(std::string(de ? labels.second : labels.first) + ": " + **value);
        }
    }
    return lines;
}

std::string provider_block(std::string_view lang) {
    return joined(PROVIDER().address_lines(lang));
}

// `sections` uses this for English and German only. The other two languages take their closing
// sentences from their own texts, so a changed notice has to be changed there as well.
std::string footer_text(std::string_view lang) {
    const Provider& p = PROVIDER();
    if (is_german(lang)) {
        return joined({
            "\u00A9 2026 " + p.legal_name + " (" + p.brand_name + "). Alle Rechte vorbehalten.",
            "Der Produktname " + p.product_name + " und das eigene Branding von " + p.brand_name +
                " sind gesch\u00FCtzt.",
            "Komponenten Dritter bleiben unter ihren eigenen Lizenzen.",
            "Kontakt: " + p.support_email,
        });
    }
    return joined({
        "\u00A9 2026 " + p.legal_name + " (" + p.brand_name + "). All rights reserved.",
        "The product name " + p.product_name + " and the " + p.brand_name +
            " branding are protected.",
        "Third-party components remain under their own licences.",
        "Contact: " + p.support_email,
    });
}

}  // namespace clipwise::legal
