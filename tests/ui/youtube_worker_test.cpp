// The online-import worker with the real media downloader against a loopback web server: the
// audio and title of a video page, failures with their translation key, and a stop request
// during a slow download. Each run ends with exactly one terminal signal, as its last signal.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QtTest>

#include "core/base/platform.h"
#include "core/media/media_tools.h"
#include "core/media/online_import.h"
#include "signal_log.h"
#include "test_support/loopback_file_server.h"
#include "test_support/media_fixtures.h"
#include "test_support/process_table.h"
#include "test_support/temp_dir.h"
#include "ui/workers/youtube_worker.h"

namespace fs = std::filesystem;
namespace ts = clipwise::test_support;
using clipwise::ui::workers::YouTubeWorker;
using namespace std::chrono_literals;

namespace {

// Binary mode keeps the video bytes unchanged. A file that cannot be opened gives an empty string,
// not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Title and address are inserted without escaping, so neither may contain a double quote or other
// characters special to HTML.
std::string video_page(const std::string& title, const std::string& video_url) {
    return "<html><head><meta property=\"og:title\" content=\"" + title +
           "\"><meta property=\"og:video\" content=\"" + video_url +
           "\"></head><body></body></html>";
}

}  // namespace

class YouTubeWorkerTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other cases and skips them if it fails, so a missing tool
    // shows up here and not as a puzzling import failure.
    void initTestCase() {
        QVERIFY2(clipwise::media::find_downloader().has_value(), "yt-dlp comes with the setup");
        QVERIFY(clipwise::media::find_ffmpeg().has_value());
    }

    void importDeliversTheAudioAndTheTitle() {
        ts::ScopedUserData user_data;
        ts::TempDir work;
        ts::LoopbackFileServer server;
        const fs::path video = ts::make_video(work.path() / "talk.mp4", 2.0, true);
        server.serve("/media/talk.mp4", {.body = read_file(video), .content_type = "video/mp4"});
        // The title mixes an accented letter with Chinese characters, and the page declares UTF-8.
        // The same title must come back in finished_ok, which shows that no step on the way
        // garbles it. The video address points back to the loopback server.
        server.serve("/watch/talk", {.body = video_page("Caf\u00e9 Talk \u4e2d\u6587",
                                                        server.url("/media/talk.mp4")),
                                     .content_type = "text/html; charset=utf-8"});

        YouTubeWorker worker(QString::fromStdString(server.url("/watch/talk")));
        ts::SignalLog log;
        ts::watch_worker(log, worker, this);
        worker.start();
        ts::wait_for_end(worker, log);

        QVERIFY(log.one_terminal_last());
        const auto done = log.terminals().first();
        QCOMPARE(done.name, u"finished_ok"_qs);
        // In the import's own folder below the temporary folder.
        const auto expected = ts::find_below(user_data.path() / "temp", "talk.wav");
        QVERIFY(expected.has_value());
        // Exactly one folder lies between "temp" and the file: temp/<folder>/talk.wav.
        QCOMPARE(expected->parent_path().parent_path(), user_data.path() / "temp");
        QCOMPARE(done.arguments, (QStringList{clipwise::platform::to_qstring(*expected),
                                              u"Caf\u00e9 Talk \u4e2d\u6587"_qs}));
        // A plain WAV header takes 44 bytes, so a larger file holds more than the bare header.
        QVERIFY(fs::file_size(*expected) > 44);
        const auto statuses = log.named(u"progress"_qs);
        QVERIFY(!statuses.isEmpty());
        QCOMPARE(statuses.first().arguments, QStringList{u"Connecting to YouTube (default)..."_qs});
    }

    // An address that starts with a slash is completed with the address of the test's server;
    // another one is used as it stands.
    void failuresCarryTheMessageAndTheKey_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("message_start");
        QTest::newRow("page not found (classified)")
            << u"/watch/gone"_qs << u"yt_err_generic"_qs << u"YouTube import failed."_qs;
        // Not an import failure with a class: the key stays empty and the text is passed on.
        QTest::newRow("not a web address")
            << u"ftp://example.com/video"_qs << QString() << QString();
    }

    void failuresCarryTheMessageAndTheKey() {
        QFETCH(QString, address);
        QFETCH(QString, key);
        QFETCH(QString, message_start);
        ts::ScopedUserData user_data;
        // Nothing is served here, so the page of the first row does not exist.
        ts::LoopbackFileServer server;
        const QString url = address.startsWith(u'/')
                                ? QString::fromStdString(server.url(address.toStdString()))
                                : address;

        // The same import called directly gives the text the worker must pass on.
        QString direct;
        // Runs before the worker and in the same user data folder. If the import throws nothing,
        // the text stays empty and the check below ends the test.
        try {
            clipwise::media::download_audio(url.toStdString());
        } catch (const std::exception& error) {
            direct = QString::fromUtf8(error.what());
        }
        QVERIFY(!direct.isEmpty());

        YouTubeWorker worker(url);
        ts::SignalLog log;
        ts::watch_worker(log, worker, this);
        worker.start();
        ts::wait_for_end(worker, log);

        QVERIFY(log.one_terminal_last());
        const auto failed = log.terminals().first();
        QCOMPARE(failed.name, u"failed"_qs);
        // Message first, then key. The whole text is compared with the direct call, so it must not
        // vary from run to run, for example by naming a folder made for one import.
        QCOMPARE(failed.arguments, (QStringList{direct, key}));
        QVERIFY(direct.startsWith(message_start));
    }

    // A stop request while the video trickles in ends the run with `stopped` (not `failed`),
    // once, and leaves no partial file of the downloader behind.
    void stopDuringASlowDownload() {
        // Comes before the worker starts any process, since the last check of this test looks at
        // the children of this program that still run.
        ts::adopt_orphans();
        ts::ScopedUserData user_data;
        ts::LoopbackFileServer server;
        // 8 MiB in pieces of 16 KiB makes 512 pieces; at 50 ms each the transfer takes about 25
        // seconds. The body is only filler and no playable video, so the stop has to come before
        // the download completes.
        server.serve("/media/long.mp4", {.body = std::string(8 * 1024 * 1024, 'v'),
                                         .content_type = "video/mp4",
                                         .chunk_bytes = 16 * 1024,
                                         .chunk_interval = 50ms});
        server.serve("/watch/long", {.body = video_page("Long", server.url("/media/long.mp4")),
                                     .content_type = "text/html"});

        YouTubeWorker worker(QString::fromStdString(server.url("/watch/long")));
        ts::SignalLog log;
        ts::watch_worker(log, worker, this);
        worker.start();
        const fs::path temp = user_data.path() / "temp";
        // The part file proves that the downloader has read the page and begun on the video, so
        // the stop meets a running transfer and not the start-up.
        QTRY_VERIFY_WITH_TIMEOUT(ts::find_below(temp, "long.mp4.part").has_value(), 60000);
        worker.cancel();
        ts::wait_for_end(worker, log, 30000);

        QVERIFY(log.one_terminal_last());
        QCOMPARE(log.terminals().first().name, u"stopped"_qs);
        // Unlike finished_ok and failed, this signal carries no arguments.
        QVERIFY(log.terminals().first().arguments.isEmpty());
        // Stricter than looking for the part file: nothing at all may remain, so the folder made
        // for the import has to go as well.
        QCOMPARE(ts::entries_below(temp), std::vector<std::string>{});
        // Compared as text, so that a failure prints the processes that are left instead of a bare
        // false.
        QCOMPARE(QString::fromStdString(ts::describe(ts::wait_until_no_running_children())),
                 QString());
    }
};

QTEST_GUILESS_MAIN(YouTubeWorkerTest)
#include "youtube_worker_test.moc"
