#pragma once

// Who provides the program: the provider record that the legal texts embed (imprint, postal
// contact, footer). The values of the required fields are configuration of this build and live
// in legal_config.cpp; the optional fields stay absent until the provider has them, and an
// absent field is never shown.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clipwise::legal {

struct Provider {
    std::string legal_name;
    std::string brand_name;    // the maker's brand
    std::string product_name;  // the product's display name
    std::string street;
    std::string postal_code;
    std::string city;
    std::string country;     // English name
    std::string country_de;  // German name
    std::string email;       // general and privacy contact
    std::string support_email;
    std::string website;

    std::optional<std::string> legal_form;
    std::optional<std::string> company_register_number;
    std::optional<std::string> company_register_court;
    std::optional<std::string> vat_id;
    std::optional<std::string> trade_authority;
    std::optional<std::string> chamber_membership;
    std::optional<std::string> professional_rules;
    std::optional<std::string> dpo_contact;
    std::optional<std::string> security_email;

    // Six lines: legal name; brand; street; postal code and city; the country (German name for
    // "de"); the e-mail label ("E-Mail" for "de", else "Email") with the general address.
    std::vector<std::string> address_lines(std::string_view lang = "de") const;
    // One "label: value" line per optional field that is present, labels in German for "de"
    // and English otherwise; empty when every optional field is absent.
    std::vector<std::string> optional_detail_lines(std::string_view lang = "de") const;
};

// The provider of this build.
const Provider& PROVIDER();

// The address lines of PROVIDER joined with LF.
std::string provider_block(std::string_view lang = "de");

// Four lines, German for "de" and English otherwise: ownership notice, protected product name
// and branding, third-party components under their own licences, contact with the support
// address.
std::string footer_text(std::string_view lang = "en");

// What the publication is for, stated in the imprint of the English and German documents.
extern const std::string_view EDITORIAL_PURPOSE_EN;
extern const std::string_view EDITORIAL_PURPOSE_DE;

}  // namespace clipwise::legal
