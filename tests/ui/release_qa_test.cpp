// The release QA run over the real window on the offscreen platform: a complete build passes
// every check, files taken away from the build fail exactly their checks, and an error in the
// middle leaves a receipt of the checks made so far.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "core/base/json_io.h"
#include "core/base/settings.h"
#include "core/content/exporters.h"
#include "core/content/projects.h"
#include "test_support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/release_qa.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
using clipwise::json::Json;
using clipwise::ui::MainWindow;
using clipwise::ui::ReleaseQaOptions;

namespace {

// Every key of a receipt in the order the checks run.
const QStringList kReceiptKeys{
    u"version"_qs,
    u"logo"_qs,
    u"theme"_qs,
    u"spin_arrows"_qs,
    u"button_feedback"_qs,
    u"languages"_qs,
    u"generate_button_enabled_idle"_qs,
    u"generate_click_never_silent"_qs,
    u"local_ai_install_click_immediate"_qs,
    u"local_ai_install_no_queued_action"_qs,
    u"legal_languages"_qs,
    u"provider_identity"_qs,
    u"legal_version"_qs,
    u"beta_notice_languages"_qs,
    u"eula_beta_notice_visible"_qs,
    u"eula_notice_fits_minimum"_qs,
    u"privacy_not_eula_consent"_qs,
    u"packaged_legal"_qs,
    u"third_party_ownership_boundary"_qs,
    u"master_prompt"_qs,
    u"chapters_disabled"_qs,
    u"platform_settings"_qs,
    u"platform_generation"_qs,
    u"exports"_qs,
    u"project_roundtrip"_qs,
    u"dark_project_list"_qs,
    u"qwen8b_selectable"_qs,
    u"qwen8b_install_rows"_qs,
    u"whisper_install_rows"_qs,
    u"no_pip_instructions"_qs,
    u"config_fallback"_qs,
    u"passed"_qs,
};

QStringList keys_of(const Json& receipt) {
    QStringList keys;
    for (auto it = receipt.begin(); it != receipt.end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    return keys;
}

Json read_receipt(const fs::path& path) {
    const auto text = clipwise::json::read_text_file(path);
    if (!text) {
        return Json();
    }
    return clipwise::json::parse(*text).value_or(Json());
}

// The names of the checks whose value is not true (objects: any member not true).
QStringList failed_checks(const Json& receipt) {
    QStringList failed;
    for (auto it = receipt.begin(); it != receipt.end(); ++it) {
        bool ok = it.value().is_boolean() && it.value().get<bool>();
        if (it.value().is_object()) {
            ok = true;
            for (const auto& member : it.value()) {
                ok = ok && member.is_boolean() && member.get<bool>();
            }
        }
        if (!ok && it.key() != "error") {
            failed << QString::fromStdString(it.key());
        }
    }
    return failed;
}

std::string language_setting() {
    return clipwise::json::get_string(clipwise::settings::load_settings(), "language");
}

}  // namespace

class ReleaseQaTest : public QObject {
    Q_OBJECT

private slots:
    void completeBuildPassesEveryCheck() {
        ts::ScopedUserData user_data;
        const fs::path receipt_path = user_data.path() / "qa" / "receipt.json";
        int exit_code = -1;
        {
            MainWindow window;
            exit_code = clipwise::ui::run_release_qa(*qApp, window, receipt_path);
            QVERIFY(!window.isVisible());
        }
        const Json receipt = read_receipt(receipt_path);
        QVERIFY2(receipt.is_object(), "no receipt");
        QCOMPARE(keys_of(receipt), kReceiptKeys);
        QCOMPARE(failed_checks(receipt).join(u","), QString());
        QCOMPARE(exit_code, 0);
        QCOMPARE(keys_of(receipt["languages"]),
                 (QStringList{u"en"_qs, u"de"_qs, u"zh"_qs, u"ru"_qs}));
        QCOMPARE(receipt["exports"].size(), clipwise::content::EXPORTERS.size());

        // The frozen exports are the exporters' texts for the sample, named by table position.
        // The sample was made during the run, at the creation time its JSON export records.
        const fs::path frozen = receipt_path.parent_path() / "frozen-exports";
        clipwise::Transcript sample = clipwise::ui::release_qa_transcript();
        sample.meta.created = read_receipt(frozen / "2-json")["meta"].value("created", "");
        for (std::size_t position = 0; position < clipwise::content::EXPORTERS.size(); ++position) {
            const auto& format = clipwise::content::EXPORTERS[position];
            const fs::path file =
                frozen / (std::to_string(position) + "-" + std::string(format.extension));
            QCOMPARE(clipwise::json::read_text_file(file).value_or("missing"),
                     clipwise::content::export_as(format.name, sample));
        }

        // What the run leaves: the last language, and no saved project.
        QCOMPARE(language_setting(), std::string("ru"));
        QVERIFY(clipwise::content::list_projects().empty());

        // The receipt is written in UTF-8 as people read it: two-space indentation.
        const std::string text = clipwise::json::read_text_file(receipt_path).value_or("");
        QVERIFY(text.starts_with("{\n  \"version\": true,\n"));
    }

    // A build that lacks a spin-box arrow and its packaged legal folder, and a window with a
    // button nobody listens to and a label that tells the user to install a package by hand,
    // fails exactly those checks; the run goes on to the end.
    void brokenBuildFailsExactlyItsChecks() {
        ts::ScopedUserData user_data;
        ts::TempDir build;
        ReleaseQaOptions options;
        const fs::path assets = build.path() / "assets";
        fs::create_directories(assets);
        for (const char* name : {"clipwise.png", "spin-down.svg"}) {
            fs::copy_file(options.assets_dir / name, assets / name);
        }
        options.assets_dir = assets;
        options.legal_dir = build.path() / "legal_docs";

        const fs::path receipt_path = user_data.path() / "receipt.json";
        int exit_code = -1;
        {
            MainWindow window;
            new QPushButton(u"Does nothing"_qs, &window);
            new QLabel(u"First run: Pip Install clipwise-extras"_qs, &window);
            exit_code = clipwise::ui::run_release_qa(*qApp, window, receipt_path, options);
        }
        const Json receipt = read_receipt(receipt_path);
        QCOMPARE(keys_of(receipt), kReceiptKeys);
        QCOMPARE(failed_checks(receipt),
                 (QStringList{u"spin_arrows"_qs, u"button_feedback"_qs, u"packaged_legal"_qs,
                              u"third_party_ownership_boundary"_qs, u"no_pip_instructions"_qs,
                              u"passed"_qs}));
        QCOMPARE(exit_code, 2);
    }

    // A widget the run cannot find stops the run where it is first needed; the receipt keeps
    // every check made before it.
    void errorInTheMiddleKeepsTheChecksSoFar() {
        ts::ScopedUserData user_data;
        const fs::path receipt_path = user_data.path() / "receipt.json";
        int exit_code = -1;
        {
            MainWindow window;
            window.findChild<QCheckBox*>(u"chk_chapters"_qs)->setObjectName(QString());
            exit_code = clipwise::ui::run_release_qa(*qApp, window, receipt_path);
        }
        const Json receipt = read_receipt(receipt_path);
        // The checks up to the master prompt, made before the chapters box was needed.
        QStringList expected = kReceiptKeys.mid(0, kReceiptKeys.indexOf(u"master_prompt"_qs) + 1);
        expected << u"passed"_qs << u"error"_qs;
        QCOMPARE(keys_of(receipt), expected);
        QCOMPARE(failed_checks(receipt), QStringList{u"passed"_qs});
        QCOMPARE(receipt["error"].get<std::string>(),
                 std::string("ReleaseQaError: The main window has no chk_chapters."));
        QCOMPARE(exit_code, 2);
    }
};

QTEST_MAIN(ReleaseQaTest)

#include "release_qa_test.moc"
