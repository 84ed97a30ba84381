// The update dialogs against a loopback HTTPS server with its own certificate authority: the
// forced update at start-up, the check-for-updates dialog, the progress dialog's button, a
// tampered installer, and a finished update that starts a stand-in installer program.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/base/json_io.h"
#include "core/net/app_identity.h"
#include "core/net/file_digest.h"
#include "modal_watch.h"
#include "named_widget.h"
#include "test_support/https_test_bed.h"
#include "test_support/signing_key.h"
#include "ui/dialogs/update_dialogs.h"
#include "ui/main_window.h"
#include "ui/pages/settings_page.h"
#include "ui/window_start.h"

using clipwise::json::Json;
using clipwise::test_support::HttpsTestBed;
using clipwise::test_support::Reply;
using clipwise::ui::Translator;
using clipwise::ui::dialogs::CheckForUpdatesDialog;
using clipwise::ui::dialogs::ForcedUpdateDialog;
namespace net = clipwise::net;
namespace ts = clipwise::test_support;

namespace {

using namespace std::chrono_literals;

// The bytes follow from the index alone, starting 11, 48, 85, so two calls with the same size
// agree and a digest can be compared with what was served. The pattern repeats every 253 bytes.
std::string make_installer(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 37 + 11) % 253);
    }
    return bytes;
}

// A window whose start-up check asks the loopback configuration service.
class LoopbackWindow : public clipwise::ui::MainWindow {
public:
    // The base class gets a stub that answers "ready" to every call. The source and policy are
    // kept for the start-up check, which runs later.
    LoopbackWindow(net::RemoteConfigSource source, net::UpdatePolicy policy)
        : MainWindow([](const std::string&) { return std::string("ready"); }),
          source_(std::move(source)),
          policy_(std::move(policy)) {}

    bool startup_update_check() override {
        return clipwise::ui::dialogs::run_startup_update_check(
            this, translator(), session().remote_configuration(), source_, policy_);
    }

private:
    net::RemoteConfigSource source_;
    net::UpdatePolicy policy_;
};

}  // namespace

class UpdateDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(user_data_.isValid());
        // Has to be set before any window or update runs, because downloads go to the temp folder
        // below this path, where temp_dir() looks for them.
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
        policy_.hosts = HttpsTestBed::approval();
        policy_.trust = bed_.trust;
        // The matching private key signs the configurations in installer_config, so their
        // signatures verify under this policy.
        policy_.public_key_b64 = release_key_.public_key_b64();
        marker_ = std::filesystem::path(user_data_.path().toStdString()) / "installer-started.txt";
        const auto stand_in =
            std::filesystem::path(user_data_.path().toStdString()) / "stand-in-installer.sh";
        // The script writes its first argument, the installer path, to the marker without a line
        // break, so the test can compare it exactly. The temporary stream closes at the end of
        // this statement, so the script is complete before it can be run.
        std::ofstream(stand_in) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << marker_.string() << "'\n";
        std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all);
        policy_.opener = stand_in;
    }

    void init() {
        // A marker left by an earlier test would look like a started installer. Removing a file
        // that does not exist is no error here.
        std::filesystem::remove(marker_);
        bed_.server.clear_requests();
    }

    void forcedUpdateEndsTheStartWithoutShowingTheWindow() {
        bed_.server.serve("/clipwise/config",
                          Reply::bytes(R"({"app_id":"corvane-clipwise","latest_version":"1.0.0",)"
                                       R"("minimum_required_version":"1.0.0","force_update":true})",
                                       "application/json"));
        LoopbackWindow window(config_source(), policy_);
        bool dialog_seen = false;
        when_modal<QDialog>(this, [&dialog_seen](QDialog* opened) {
            auto* forced = dynamic_cast<ForcedUpdateDialog*>(opened);
            dialog_seen =
                forced != nullptr && forced->windowTitle() == "Required update" &&
                forced->size() == QSize(480, 240) &&
                forced->lbl_title()->text() == "Corvane Clipwise Beta has ended." &&
                ts::named<QLabel>(*forced, "lbl_body")->text().count(QLatin1Char('\n')) == 2 &&
                forced->btn_exit()->text() == "Exit" &&
                forced->btn_update()->text() == "Update now" &&
                forced->btn_update()->objectName() == "actionPrimary" &&
                !forced->windowFlags().testFlag(Qt::WindowContextHelpButtonHint) &&
                forced->styleSheet() == forced->parentWidget()->styleSheet();
            if (forced != nullptr) {
                ts::click(forced->btn_exit());
            } else {
                opened->reject();
            }
        });
        QCOMPARE(clipwise::ui::show_and_run(*qApp, window), 0);
        QVERIFY(dialog_seen);
        QVERIFY(!window._shown());
        QVERIFY(!window.isVisible());
        QCOMPARE(QString::fromStdString(clipwise::json::get_string(
                     window.session().remote_configuration(), "latest_version")),
                 QStringLiteral("1.0.0"));
        QCOMPARE(bed_.server.requests_for("/clipwise/config").size(), std::size_t{1});
    }

    void offeredUpdateLetsTheStartContinue() {
        bed_.server.serve("/clipwise/config",
                          Reply::bytes(R"({"latest_version":"0.9.1",)"
                                       R"("minimum_required_version":"0.9.0","force_update":true})",
                                       "application/json"));
        LoopbackWindow window(config_source(), policy_);
        DialogWatch dialogs(this);
        QVERIFY(window.run_startup_checks());
        QCOMPARE(dialogs.opened, 0);
        QCOMPARE(QString::fromStdString(clipwise::json::get_string(
                     window.session().remote_configuration(), "latest_version")),
                 QStringLiteral("0.9.1"));
        // The About card shows what the check learnt, not the built-in version.
        QCOMPARE(window.settings_page()->findChild<QLabel*>(u"lbl_latest_ver"_qs)->text(),
                 u"Latest version: 0.9.1"_qs);
    }

    void checkForUpdatesShowsTheState() {
        QWidget parent;
        parent.setStyleSheet(QStringLiteral("QDialog { background: #0a1426; }"));
        const Translator english(QStringLiteral("en"));
        {
            CheckForUpdatesDialog dialog(english, net::DEFAULT_CONFIG(), &parent);
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Check for Updates"));
            QCOMPARE(dialog.size(), QSize(520, 420));
            QCOMPARE(dialog.styleSheet(), parent.styleSheet());
            QCOMPARE(ts::named<QLabel>(dialog, "lbl_installed")->text(),
                     QStringLiteral("Installed version: 0.9.0"));
            QCOMPARE(ts::named<QLabel>(dialog, "lbl_latest")->text(),
                     QStringLiteral("Latest version: 0.9.0"));
            QCOMPARE(dialog.lbl_status()->text(),
                     QStringLiteral("Update status: You are up to date."));
            QCOMPARE(dialog.lbl_status()->objectName(), QStringLiteral("sectionTitle"));
            QVERIFY(dialog.btn_update() == nullptr);
            QCOMPARE(ts::named<QLabel>(dialog, "lbl_notes")->text(), u"Release notes"_qs);
            QVERIFY(ts::named<QPlainTextEdit>(dialog, "txt_notes")->isReadOnly());
            QCOMPARE(ts::named<QPlainTextEdit>(dialog, "txt_notes")->toPlainText(),
                     QStringLiteral("\u2022 Free Early Access beta\n\u2022 Local transcription\n"
                                    "\u2022 LLM-ready exports\n\u2022 Universal prompt generator"));
            QCOMPARE(dialog.btn_exit()->objectName(), QStringLiteral("secondary"));
        }
        {
            CheckForUpdatesDialog dialog(
                english, clipwise::json::parse(R"({"latest_version":"0.9.5"})").value());
            QCOMPARE(dialog.lbl_status()->text(),
                     QStringLiteral("Update status: Update available"));
            QVERIFY(dialog.btn_update() != nullptr);
            QCOMPARE(dialog.btn_update()->objectName(), QStringLiteral("actionPrimary"));
            QVERIFY(dialog.findChild<QPlainTextEdit*>(u"txt_notes"_qs) == nullptr);
            QVERIFY(dialog.findChild<QLabel*>(u"lbl_notes"_qs) == nullptr);
        }
        {
            const Translator german(QStringLiteral("de"));
            CheckForUpdatesDialog dialog(
                german,
                clipwise::json::parse(R"({"latest_version":"2.0","minimum_required_version":)"
                                      R"("1.0","force_update":true})")
                    .value());
            QCOMPARE(dialog.lbl_status()->text(), german.t(QStringLiteral("update_status")) +
                                                      QStringLiteral(": ") +
                                                      german.t(QStringLiteral("required_update")));
            QVERIFY(ts::named<QLabel>(dialog, "lbl_installed")
                        ->text()
                        .startsWith(german.t(QStringLiteral("installed_version"))));
            QVERIFY(dialog.btn_update() != nullptr);
        }
    }

    void progressButtonLetsTheDownloadFinishAndStartsNothing() {
        const std::string installer = make_installer(640 * 1024);
        // 640 KiB at 640 KiB per second keeps the progress dialog open long enough to be found and
        // clicked.
        Reply slow = Reply::bytes(installer);
        slow.bytes_per_second = 640 * 1024;  // about a second, many progress reports
        bed_.server.serve("/clipwise/Slow.exe", slow);
        bool clicked = false;
        // do_update creates the progress dialog itself and returns only when it is done, so a
        // timer has to find the dialog among the top-level windows from inside that call.
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [&clicked, poll] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* progress = qobject_cast<QProgressDialog*>(top);
                // A value above 0 means that data has already arrived, so the click falls in the
                // middle of the download.
                if (progress != nullptr && progress->isVisible() && progress->value() > 0) {
                    if (auto* button = progress->findChild<QPushButton*>()) {
                        // A failed comparison leaves only this lambda, before the click, so
                        // clicked stays false as well.
                        QCOMPARE(button->text(), QStringLiteral("Exit"));
                        QCOMPARE(progress->windowTitle(), QStringLiteral("Update now"));
                        QCOMPARE(progress->labelText(), QStringLiteral("Downloading update..."));
                        QCOMPARE(progress->windowModality(), Qt::ApplicationModal);
                        button->click();
                        clicked = true;
                        // Stopping here keeps the button from being clicked a second time.
                        poll->stop();
                    }
                }
            }
        });
        poll->start(5);
        MessageBoxWatch boxes(this);
        const bool updated = clipwise::ui::dialogs::do_update(
            Translator(), installer_config("/clipwise/Slow.exe", installer), nullptr, policy_);
        poll->stop();
        QVERIFY(clicked);
        // Leaving is neither a finished update nor an error: the result is false, but no message
        // box appears.
        QVERIFY(!updated);
        QVERIFY(boxes.texts.isEmpty());
        const auto kept = temp_dir() / "Slow.exe";
        QVERIFY(std::filesystem::exists(kept));
        // The digest covers the whole file, so the click did not cut the transfer short.
        QCOMPARE(net::sha256_file(kept), net::sha256_hex(installer));
        QTest::qWait(300);  // a started stand-in would have written its marker by now
        QVERIFY(!std::filesystem::exists(marker_));
    }

    void tamperedInstallerIsDeletedAndNeverStarted() {
        const std::string installer = make_installer(200 * 1024);
        std::string tampered = installer;
        // Flips one bit and keeps the length, so only the content check can tell the files apart.
        tampered[4096] ^= 0x20;
        bed_.server.serve("/clipwise/Tampered.exe", Reply::bytes(tampered));
        MessageBoxWatch boxes(this);
        // The configuration is signed with the digest of the untouched bytes, while the server
        // sends the changed ones.
        QVERIFY(!clipwise::ui::dialogs::do_update(
            Translator(), installer_config("/clipwise/Tampered.exe", installer), nullptr, policy_));
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Update failed")});
        QCOMPARE(boxes.texts, QStringList{QStringLiteral(
                                  "Update verification failed (SHA-256 mismatch). Aborted for "
                                  "safety.")});
        // The file must not remain where a user could start it by hand.
        QVERIFY(!std::filesystem::exists(temp_dir() / "Tampered.exe"));
        QTest::qWait(300);
        QVERIFY(!std::filesystem::exists(marker_));
    }

    void failedUpdateKeepsTheForcedDialogOpen() {
        Json refused = installer_config("/clipwise/Setup.exe", "x");
        refused["download_url"] = "http://localhost/clipwise/Setup.exe";
        ForcedUpdateDialog dialog(Translator(), refused, nullptr, policy_);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        MessageBoxWatch boxes(this);
        QSignalSpy finished(&dialog, &ForcedUpdateDialog::updateFinished);
        ts::click(dialog.btn_update());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(boxes.texts,
                 QStringList{QStringLiteral("Update source must use HTTPS. Aborted for safety.")});
        QVERIFY(dialog.isVisible());
        QVERIFY(bed_.server.requests().empty());
        ts::click(dialog.btn_exit());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void finishedUpdateStartsTheInstallerAndQuits() {
        const std::string installer = make_installer(300 * 1024);
        bed_.server.serve("/clipwise/Good.exe", Reply::bytes(installer));
        bool updated = false;
        // The update runs from inside the event loop started below, because a request to quit has
        // no effect before exec() is running.
        QTimer::singleShot(0, this, [&] {
            updated = clipwise::ui::dialogs::do_update(
                Translator(), installer_config("/clipwise/Good.exe", installer), nullptr, policy_);
        });
        // Only the update's request to quit ends this loop (not the progress dialog closing as
        // the last window); the guard only catches a hang.
        QApplication::setQuitOnLastWindowClosed(false);
        // The code 99 makes the comparison with 0 fail, so a hang is not mistaken for a normal
        // quit.
        QTimer::singleShot(60s, qApp, [] { QCoreApplication::exit(99); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(updated);
        // The installer is a separate process that may still be starting. The size is checked too,
        // because the shell creates the marker before printf writes to it.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::filesystem::exists(marker_) && std::filesystem::file_size(marker_) > 0, 30000);
        QCOMPARE(QString::fromStdString(clipwise::json::read_text_file(marker_).value_or("")),
                 QString::fromStdString((temp_dir() / "Good.exe").string()));
    }

private:
    // Uses the same host approval and certificate trust as the update policy; the timeout limits
    // how long a test waits for an answer.
    net::RemoteConfigSource config_source() const {
        net::RemoteConfigSource source;
        source.url = bed_.url("/clipwise/config");
        source.hosts = HttpsTestBed::approval();
        source.trust = bed_.trust;
        source.timeout = 10s;
        return source;
    }

    // Describes a signed release. The digest is taken from the bytes passed in, not from what the
    // server sends, which is how a test can make the two differ.
    Json installer_config(const std::string& path, const std::string& bytes) const {
        Json config = net::DEFAULT_CONFIG();
        config["latest_version"] = "1.0.0";
        config["download_url"] = bed_.url(path);
        config["sha256"] = net::sha256_hex(bytes);
        // Signed last, so that the message is built from the version, address and digest set
        // above.
        config["signature"] = release_key_.sign_b64(net::release_message(config));
        return config;
    }

    std::filesystem::path temp_dir() const {
        return std::filesystem::path(user_data_.path().toStdString()) / "temp";
    }

    // Declared first and so destroyed last: the folder is removed only after the server and the
    // policy are gone.
    QTemporaryDir user_data_;
    HttpsTestBed bed_;
    const clipwise::test_support::Ed25519TestKey release_key_;
    net::UpdatePolicy policy_;
    std::filesystem::path marker_;
};

// The generated main() creates the QApplication that the dialogs need and that show_and_run
// receives through qApp.
QTEST_MAIN(UpdateDialogsTest)
#include "update_dialogs_test.moc"
