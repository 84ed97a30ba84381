/*
 * Checks the legal documents in four languages: their sections, the plain text assembled from
 * them, the provider details they quote, the first-launch notice, the Markdown export and the
 * packaged folder. Titles, head lines and notice texts are written out here, while section bodies
 * are compared between one output and another, such as an exported file and legal_text() of the
 * same language. A change in the wording of a body therefore passes as long as the outputs agree
 * and the required facts remain. The packaged folder is read from the build tree, so the build
 * must have rendered it before that test runs.
 */
#include "core/legal/legal.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QString>

#include "core/base/json_io.h"
#include "core/legal/legal_config.h"
#include "test_support/temp_dir.h"

namespace clipwise::legal {
namespace {

// A file that cannot be read gives the text <missing>, so a comparison with the expected content
// fails and shows the reason in its message.
std::string read_bytes(const std::filesystem::path& path) {
    return json::read_text_file(path).value_or("<missing>");
}

// Qt turns invalid bytes into U+FFFD while decoding, so that character marks broken text.
// Comparing the bytes after the way back also catches changes that leave no such mark. A text that
// really contains U+FFFD is refused as well.
bool valid_utf8(const std::string& bytes) {
    const QString decoded = QString::fromUtf8(bytes);
    return !decoded.contains(QChar::ReplacementCharacter) && decoded.toStdString() == bytes;
}

// Splits at \n alone and keeps empty lines. A newline at the end gives an empty last item: for
// "a\n" the second round starts at 2, which equals the size, and adds "". That is why the loop
// condition uses <= and why an empty text gives one empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// The way through QString is needed because the titles hold umlauts and Cyrillic letters, which
// take several bytes in UTF-8 and cannot be converted byte by byte.
std::string upper(const std::string& text) {
    return QString::fromStdString(text).toUpper().toStdString();
}

TEST(LegalDocuments, NineSectionsWithTheirTitlesInEveryLanguage) {
    // The titles stand in the order of the sections, because the position is used both to compare
    // them and to work out the printed number.
    const std::map<std::string, std::vector<std::string>> titles{
        {"en",
         {"Imprint / Provider information", "Privacy notice", "Terms of use / EULA",
          "AI transparency and limitations", "Copyright and user-content policy",
          "Open-source and third-party licences", "Security and updates", "Beta information",
          "Contact and data-subject rights"}},
        {"de",
         {"Impressum / Anbieterinformationen", "Datenschutzerkl\u00E4rung",
          "Nutzungsbedingungen / EULA", "KI-Transparenz und Einschr\u00E4nkungen",
          "Urheberrecht und Richtlinie f\u00FCr Nutzerinhalte",
          "Open-Source- und Drittanbieter-Lizenzen", "Sicherheit und Updates", "Beta-Informationen",
          "Kontakt und Betroffenenrechte"}},
        {"zh",
         {"\u51FA\u7248\u4FE1\u606F / \u63D0\u4F9B\u8005\u4FE1\u606F", "\u9690\u79C1\u58F0\u660E",
          "\u4F7F\u7528\u6761\u6B3E / EULA", "AI \u900F\u660E\u5EA6\u4E0E\u9650\u5236",
          "\u7248\u6743\u4E0E\u7528\u6237\u5185\u5BB9\u653F\u7B56",
          "\u5F00\u6E90\u548C\u7B2C\u4E09\u65B9\u8BB8\u53EF\u8BC1",
          "\u5B89\u5168\u4E0E\u66F4\u65B0", "\u6D4B\u8BD5\u7248\u4FE1\u606F",
          "\u8054\u7CFB\u4E0E\u6570\u636E\u4E3B\u4F53\u6743\u5229"}},
        {"ru",
         {"\u0412\u044B\u0445\u043E\u0434\u043D\u044B\u0435 \u0434\u0430\u043D\u043D\u044B\u0435 / "
          "\u0441\u0432\u0435\u0434\u0435\u043D\u0438\u044F \u043E \u043F\u043E\u0441\u0442\u0430"
          "\u0432\u0449\u0438\u043A\u0435",
          "\u0423\u0432\u0435\u0434\u043E\u043C\u043B\u0435\u043D\u0438\u0435 \u043E "
          "\u043A\u043E\u043D\u0444\u0438\u0434\u0435\u043D\u0446\u0438\u0430\u043B\u044C\u043D"
          "\u043E\u0441\u0442\u0438",
          "\u0423\u0441\u043B\u043E\u0432\u0438\u044F \u0438\u0441\u043F\u043E\u043B\u044C\u0437"
          "\u043E\u0432\u0430\u043D\u0438\u044F / EULA",
          "\u041F\u0440\u043E\u0437\u0440\u0430\u0447\u043D\u043E\u0441\u0442\u044C \u0418\u0418 "
          "\u0438 \u043E\u0433\u0440\u0430\u043D\u0438\u0447\u0435\u043D\u0438\u044F",
          "\u0410\u0432\u0442\u043E\u0440\u0441\u043A\u0438\u0435 \u043F\u0440\u0430\u0432\u0430 "
          "\u0438 \u043F\u043E\u043B\u044C\u0437\u043E\u0432\u0430\u0442\u0435\u043B\u044C\u0441"
          "\u043A\u0438\u0439 \u043A\u043E\u043D\u0442\u0435\u043D\u0442",
          "\u041E\u0442\u043A\u0440\u044B\u0442\u044B\u0435 \u0438 \u0441\u0442\u043E\u0440\u043E"
          "\u043D\u043D\u0438\u0435 \u043B\u0438\u0446\u0435\u043D\u0437\u0438\u0438",
          "\u0411\u0435\u0437\u043E\u043F\u0430\u0441\u043D\u043E\u0441\u0442\u044C \u0438 "
          "\u043E\u0431\u043D\u043E\u0432\u043B\u0435\u043D\u0438\u044F",
          "\u0418\u043D\u0444\u043E\u0440\u043C\u0430\u0446\u0438\u044F \u043E \u0431\u0435\u0442"
          "\u0430-\u0432\u0435\u0440\u0441\u0438\u0438",
          "\u041A\u043E\u043D\u0442\u0430\u043A\u0442\u044B \u0438 \u043F\u0440\u0430\u0432\u0430 "
          "\u0441\u0443\u0431\u044A\u0435\u043A\u0442\u043E\u0432 \u0434\u0430\u043D\u043D\u044B"
          "\u0445"}},
    };
    for (const auto& [code, expected] : titles) {
        SCOPED_TRACE(code);
        const auto all = sections(code);
        // A wrong count has to stop the test here, since the loop uses the position of a section
        // as index into the nine expected titles.
        ASSERT_EQ(all.size(), 9U);
        const std::string text = legal_text(code);
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].title, expected[i]);
            EXPECT_FALSE(all[i].body.empty());
            // Upper case after the number in the text, unchanged in the sections.
            EXPECT_NE(text.find("\n\n" + std::to_string(i + 1) + ". " + upper(expected[i]) +
                                "\n\n" + all[i].body),
                      std::string::npos)
                << expected[i];
        }
    }
    // The loop builds its headings with upper(), so this written-out heading checks the result
    // without relying on that helper.
    EXPECT_NE(legal_text("en").find("\n\n1. IMPRINT / PROVIDER INFORMATION\n\n"),
              std::string::npos);
}

TEST(LegalDocuments, PlainTextHeadLinesAndEnding) {
    struct Case {
        const char* lang;
        const char* heading;
        const char* regulatory;
    };
    for (const Case& c : {
             Case{"en", "LEGAL & PRIVACY \u2014 Corvane Clipwise",
                  "Regulatory context: GDPR and EU AI Act (professional legal review required)"},
             Case{"de", "RECHTLICHES & DATENSCHUTZ \u2014 Corvane Clipwise",
                  "Rechtsrahmen: DSGVO und EU-KI-Verordnung (anwaltliche Pr\u00FCfung "
                  "erforderlich)"},
             Case{"zh", "\u6CD5\u5F8B\u4E0E\u9690\u79C1 \u2014 Corvane Clipwise",
                  "\u6CD5\u89C4\u80CC\u666F\uFF1AGDPR \u4E0E\u6B27\u76DF\u300A\u4EBA\u5DE5\u667A"
                  "\u80FD\u6CD5\u300B\uFF08\u9700\u8981\u4E13\u4E1A\u6CD5\u5F8B\u5BA1\u6838\uFF09"},
             Case{"ru",
                  "\u041F\u0420\u0410\u0412\u041E \u0418 \u041A\u041E\u041D\u0424\u0418\u0414\u0415"
                  "\u041D\u0426\u0418\u0410\u041B\u042C\u041D\u041E\u0421\u0422\u042C \u2014 "
                  "Corvane Clipwise",
                  "\u041F\u0440\u0430\u0432\u043E\u0432\u043E\u0439 \u043A\u043E\u043D\u0442\u0435"
                  "\u043A\u0441\u0442: GDPR \u0438 EU AI Act (\u043D\u0443\u0436\u043D\u0430 \u043F"
                  "\u0440\u043E\u0444\u0435\u0441\u0441\u0438\u043E\u043D\u0430\u043B\u044C\u043D"
                  "\u0430\u044F \u043F\u0440\u043E\u0432\u0435\u0440\u043A\u0430)"},
         }) {
        SCOPED_TRACE(c.lang);
        const std::string text = legal_text(c.lang);
        const auto lines = lines_of(text);
        // The first five lines are read by index below, so a shorter text must end the test here.
        ASSERT_GE(lines.size(), 5U);
        EXPECT_EQ(lines[0], c.heading);
        // The version and date lines stay in English in all four languages; only the heading and
        // the regulatory line are translated.
        EXPECT_EQ(lines[1], "Legal document version: 2026.07.3");
        EXPECT_EQ(lines[2], "Effective date: 2026-07-23");
        EXPECT_EQ(lines[3], c.regulatory);
        EXPECT_EQ(lines[4], "");
        // The text ends in exactly one newline: the last character is one and the character before
        // it is not.
        EXPECT_EQ(text.back(), '\n');
        EXPECT_NE(text[text.size() - 2], '\n');
        EXPECT_TRUE(valid_utf8(text));
    }
    // An unknown or empty language code falls back to English.
    EXPECT_EQ(legal_text("fr"), legal_text("en"));
    EXPECT_EQ(legal_text(""), legal_text("en"));
}

TEST(LegalDocuments, EmbedTheProviderContactsAndVersion) {
    const Provider& p = PROVIDER();
    const std::string en = legal_text("en");
    // These facts may stand anywhere in the English text; the checks further down tie them to
    // single sections.
    for (const std::string& fact :
         {p.legal_name, p.street, p.email, p.website, std::string(LEGAL_DOCUMENT_VERSION),
          std::string(LEGAL_EFFECTIVE_DATE)}) {
        EXPECT_NE(en.find(fact), std::string::npos) << fact;
    }

    // Sections are picked by position, counted from 0: 0 is the imprint, 1 the privacy notice, 5
    // the licences and 8 the contact section. Moving a section breaks the checks below even if its
    // text stays the same.
    const auto en_sections = sections("en");
    const auto de_sections = sections("de");
    const auto zh_sections = sections("zh");
    // Imprint: German block for German, English block elsewhere; media owner and editorial
    // purpose only in English and German.
    EXPECT_NE(de_sections[0].body.find(provider_block("de")), std::string::npos);
    EXPECT_NE(de_sections[0].body.find(EDITORIAL_PURPOSE_DE), std::string::npos);
    EXPECT_NE(en_sections[0].body.find(provider_block("en")), std::string::npos);
    EXPECT_NE(en_sections[0].body.find(EDITORIAL_PURPOSE_EN), std::string::npos);
    EXPECT_NE(zh_sections[0].body.find(provider_block("en")), std::string::npos);
    EXPECT_EQ(zh_sections[0].body.find(EDITORIAL_PURPOSE_EN), std::string::npos);
    // The list holds pointers, so the loop does not copy the three section vectors.
    for (const auto* all : {&en_sections, &de_sections, &zh_sections}) {
        EXPECT_NE((*all)[0].body.find(p.website), std::string::npos);
        EXPECT_NE((*all)[0].body.find(p.support_email), std::string::npos);
        EXPECT_NE((*all)[8].body.find(p.email), std::string::npos);
        EXPECT_NE((*all)[8].body.find(std::string(LEGAL_DOCUMENT_VERSION)), std::string::npos);
        // The licence section states the components and where their records are.
        EXPECT_NE((*all)[5].body.find("SBOM.spdx.json"), std::string::npos);
        // The privacy notice has to state this size in the same spelling in each of the three
        // languages.
        EXPECT_NE((*all)[1].body.find("512 KiB"), std::string::npos);
    }
    // Contact: footer for English and German, a short ownership notice for the others.
    EXPECT_NE(en_sections[8].body.find(footer_text("en")), std::string::npos);
    EXPECT_NE(de_sections[8].body.find(footer_text("de")), std::string::npos);
    // footer_text("zh") itself returns the English footer, yet the Chinese contact section must
    // not carry it and has only the ownership line checked next.
    EXPECT_EQ(zh_sections[8].body.find(footer_text("en")), std::string::npos);
    EXPECT_NE(zh_sections[8].body.find("\u00A9 2026 " + p.legal_name), std::string::npos);
}

TEST(LegalProvider, AddressLinesFooterAndOptionalDetails) {
    const Provider& p = PROVIDER();
    EXPECT_EQ(p.brand_name, "Corvane AI");
    EXPECT_EQ(p.product_name, "Corvane Clipwise");
    // The order of the lines is fixed, and postal code and city share one line. The country is
    // therefore item 4 and the email comes last, as the next checks assume.
    EXPECT_EQ(p.address_lines("de"),
              (std::vector<std::string>{p.legal_name, p.brand_name, p.street,
                                        p.postal_code + " " + p.city, p.country_de,
                                        "E-Mail: " + p.email}));
    // The label depends on the language too: "E-Mail" in German, "Email" here.
    EXPECT_EQ(p.address_lines("ru").back(), "Email: " + p.email);
    EXPECT_EQ(p.address_lines("en")[4], p.country);
    // Without an argument the provider block is the German one, whereas legal_text() turns an
    // empty code into English.
    EXPECT_EQ(provider_block(), provider_block("de"));

    for (const char* lang : {"en", "de"}) {
        // lines_of() gives an empty last item after a closing newline, so finding the support
        // address in footer[3] also shows that the footer ends without one.
        const auto footer = lines_of(footer_text(lang));
        ASSERT_EQ(footer.size(), 4U) << lang;
        // With position 0, rfind can match only at the very start, so the result 0 means that the
        // line begins with this text.
        EXPECT_EQ(footer[0].rfind("\u00A9 2026 " + p.legal_name, 0), 0U);
        EXPECT_NE(footer[1].find(p.product_name), std::string::npos);
        EXPECT_EQ(footer[3].substr(footer[3].size() - p.support_email.size()), p.support_email);
    }
    // The footer exists in German and English, and Chinese gets the English one.
    EXPECT_EQ(footer_text("zh"), footer_text("en"));

    // Absent optional fields are never shown; a present one is.
    EXPECT_TRUE(p.optional_detail_lines("en").empty());
    // The changes go into a copy, because p refers to the const provider record that the other
    // functions are compared with.
    Provider registered = p;
    registered.vat_id = "DE123456789";
    // Two blanks count as an absent value, so the legal form adds no line and the VAT ID is the
    // only one shown.
    registered.legal_form = "  ";
    EXPECT_EQ(registered.optional_detail_lines("en"),
              (std::vector<std::string>{"VAT ID: DE123456789"}));
    EXPECT_EQ(registered.optional_detail_lines("de"),
              (std::vector<std::string>{"USt-IdNr.: DE123456789"}));
}

TEST(LegalNotice, FirstLaunchNoticeInEveryLanguage) {
    const std::map<std::string, std::pair<std::string, std::string>> expected{
        {"en",
         {"DEVELOPMENT VERSION AND DATA BACKUPS",
          "Read the full Terms/EULA and Privacy Notice using the button below."}},
        {"de",
         {"ENTWICKLUNGSVERSION UND DATENSICHERUNG",
          "Die vollst\u00E4ndigen Nutzungsbedingungen/EULA und Datenschutzerkl\u00E4rung sind "
          "\u00FCber die Schaltfl\u00E4che unten abrufbar."}},
        {"zh",
         {"\u5F00\u53D1\u7248\u672C\u4E0E\u6570\u636E\u5907\u4EFD",
          "\u8BF7\u4F7F\u7528\u4E0B\u65B9\u6309\u94AE\u9605\u8BFB\u5B8C\u6574\u7684\u4F7F\u7528"
          "\u6761\u6B3E/EULA \u548C\u9690\u79C1\u58F0\u660E\u3002"}},
        {"ru",
         {"\u0420\u0410\u0417\u0420\u0410\u0411\u0410\u0422\u042B\u0412\u0410\u0415\u041C\u0410"
          "\u042F \u0412\u0415\u0420\u0421\u0418\u042F \u0418 \u0420\u0415\u0417\u0415\u0420"
          "\u0412\u041D\u042B\u0415 \u041A\u041E\u041F\u0418\u0418",
          "\u041F\u043E\u043B\u043D\u044B\u0435 \u0423\u0441\u043B\u043E\u0432\u0438\u044F/EULA "
          "\u0438 \u0423\u0432\u0435\u0434\u043E\u043C\u043B\u0435\u043D\u0438\u0435 \u043E "
          "\u043A\u043E\u043D\u0444\u0438\u0434\u0435\u043D\u0446\u0438\u0430\u043B\u044C\u043D"
          "\u043E\u0441\u0442\u0438 \u0434\u043E\u0441\u0442\u0443\u043F\u043D\u044B \u043F"
          "\u043E \u043A\u043D\u043E\u043F\u043A\u0435 \u043D\u0438\u0436\u0435."}},
    };
    // The pair holds the title first and the sentence that points to the full documents second.
    // The body is only required not to be empty.
    for (const auto& [code, title_pointer] : expected) {
        SCOPED_TRACE(code);
        const auto notice = first_launch_notice(code);
        EXPECT_EQ(notice.title, title_pointer.first);
        EXPECT_EQ(notice.pointer, title_pointer.second);
        EXPECT_FALSE(notice.body.empty());
    }
    // An unknown code gives the English notice.
    EXPECT_EQ(first_launch_notice("xx").body, first_launch_notice("en").body);
}

TEST(LegalExport, WritesFourWellFormedMarkdownFiles) {
    test_support::TempDir dir;
    const auto target = dir.path() / "nested" / "legal";
    std::filesystem::create_directories(target);
    // The English file already exists with other content. The comparison of the whole file below
    // would fail if the export skipped it or appended to it.
    std::ofstream(target / "Corvane_Clipwise_Legal_EN_2026.07.3.md") << "old content";

    const auto paths = export_documents(target);
    // The loop uses the position of a path as index into the four codes, so another count must
    // stop the test. The paths also have to come back in that order.
    ASSERT_EQ(paths.size(), 4U);
    const char* codes[] = {"EN", "DE", "ZH", "RU"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(codes[i]);
        EXPECT_EQ(paths[i],
                  target / ("Corvane_Clipwise_Legal_" + std::string(codes[i]) + "_2026.07.3.md"));
        const std::string bytes = read_bytes(paths[i]);
        EXPECT_TRUE(valid_utf8(bytes));
        // The exported files must not start with a UTF-8 byte order mark.
        EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
        // File names carry the code in upper case, while the document functions are called with
        // lower case: EN becomes en.
        const std::string lang = QString::fromLatin1(codes[i]).toLower().toStdString();
        // The closing fence follows the text directly. It stands on a line of its own only because
        // legal_text() ends in a newline.
        EXPECT_EQ(bytes, "# Corvane Clipwise\n\n```text\n" + legal_text(lang) + "```\n");
        const auto all = sections(lang);
        for (std::size_t n = 0; n < all.size(); ++n) {
            // The newlines on both sides make sure that the numbered title fills a whole line and
            // is not just part of a sentence.
            EXPECT_NE(bytes.find("\n" + std::to_string(n + 1) + ". " + upper(all[n].title) + "\n"),
                      std::string::npos);
        }
    }
    // Counting the entries of the folder shows that the export leaves nothing beside the four
    // documents, and that the old English file was replaced and not kept under another name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target),
                            std::filesystem::directory_iterator()),
              4);

    // A folder that cannot be created reaches the caller.
    std::ofstream(dir.path() / "blocker") << "a file";
    // The parent is a regular file, so no folder can be created below it. Unlike missing
    // permissions, this also stops the superuser.
    EXPECT_ANY_THROW(export_documents(dir.path() / "blocker" / "legal"));
}

TEST(PackagedLegalFolder, HoldsEveryFileAndTheDocumentsOfTheModel) {
    const auto folder = packaged_legal_dir();
    // The folder is expected under bin in the build tree, so the test depends on a build that has
    // filled it.
    EXPECT_EQ(folder, std::filesystem::path(CLIPWISE_TEST_BINARY_DIR) / "bin" / "legal_docs");
    for (const auto name : PACKAGED_LEGAL_FILES) {
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / name)) << name;
    }
    // Rendered by the build from the same model the program shows.
    EXPECT_EQ(read_bytes(folder / "LEGAL_EN.md"), markdown_document("en"));
    EXPECT_EQ(read_bytes(folder / "LEGAL_RU.md"), markdown_document("ru"));
    // The combined file must contain the full text of each supported language; what stands between
    // the texts is left open.
    const std::string combined = read_bytes(folder / "LEGAL.md");
    for (const auto code : SUPPORTED_LANGUAGES) {
        EXPECT_NE(combined.find(legal_text(code)), std::string::npos) << code;
    }
    // Lower case on the whole file lets the phrase below match whatever capitals the notices use.
    const std::string notices =
        QString::fromStdString(read_bytes(folder / "THIRD_PARTY_NOTICES.md"))
            .toLower()
            .toStdString();
    EXPECT_NE(notices.find("claims no ownership"), std::string::npos);
}

}  // namespace
}  // namespace clipwise::legal
