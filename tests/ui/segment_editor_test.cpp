// The segment rows of the transcript page, driven as a user drives them: cells edited from the
// keyboard (text, times, a time that is no time), split at the cursor and merge with the next
// row by their keys, one speaker for several selected rows, insert and delete; every command one
// undo step; reading-speed marks; and the plain-text view of the same document, which asks
// before an edit there joins segments.

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

#include "core/base/settings.h"
#include "test_support/transcript_shapes.h"
#include "ui/main_window.h"
#include "ui/pages/segment_model.h"
#include "ui/pages/transcript_page.h"
#include "window_frame.h"

using clipwise::Segment;
using clipwise::Transcript;
using clipwise::Word;
using clipwise::ui::MainWindow;
namespace ts = clipwise::test_support;
using clipwise::ui::SegmentModel;

namespace {

Transcript sample() {
    Transcript transcript;
    transcript.meta.title = "Morning show";
    transcript.segments = {
        clipwise::test_support::recognised_greeting(),
        {2.5, 4.0, "Today we talk about bees and wasps and why they matter.",
         std::string("Speaker 2")},
        {4.0, 5.5, "Thank you for listening.", std::string("Speaker 1")},
    };
    return transcript;
}

}  // namespace

class SegmentEditorTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(user_data_.isValid());
        qputenv("CLIPWISE_USER_DATA_DIR", user_data_.path().toUtf8());
        QVERIFY(clipwise::settings::save_settings(clipwise::json::Json::object()));
    }

    void init() {
        window_ = std::make_unique<MainWindow>([](const std::string&) { return "ready"; });
        window_->resize(1180, 800);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        // A transcript set on the session loads into the editor's document.
        window_->session().set_transcript(sample());
        QVERIFY(ts::go_to_page(*window_, MainWindow::PageTranscript));
        table_ = window_->findChild<QTableView*>(QStringLiteral("tbl_segments"));
        QVERIFY(table_ != nullptr);
        QVERIFY(table_->isVisible());  // the rows are the default view
        QCOMPARE(table_->model()->rowCount(), 3);
    }

    void cleanup() { window_.reset(); }

    // Typing in a cell changes that segment as one step; a time that is no time is refused.
    void cellsAreEditedFromTheKeyboard() {
        auto& document = window_->session().document();
        const std::string before = document.transcript().to_json();
        edit_cell(1, SegmentModel::ColumnText, QStringLiteral("Bees, mostly."));
        QCOMPARE(document.segments()[1].text, std::string("Bees, mostly."));
        edit_cell(2, SegmentModel::ColumnStart, QStringLiteral("00:00:04.250"));
        QCOMPARE(document.segments()[2].start, 4.25);
        edit_cell(2, SegmentModel::ColumnEnd, QStringLiteral("soon"));
        QCOMPARE(document.segments()[2].end, 5.5);
        edit_cell(2, SegmentModel::ColumnEnd, QStringLiteral("00:00:03"));  // before the start
        QCOMPARE(document.segments()[2].end, 5.5);
        QVERIFY(window_->session().is_dirty());
        // The readers follow the rows.
        QCOMPARE(window_->session().transcript()->segments[1].text, std::string("Bees, mostly."));
        undo_by_keys();
        undo_by_keys();
        QCOMPARE(document.transcript().to_json(), before);
        QCOMPARE(window_->session().transcript()->to_json(), before);  // undo reaches them too
    }

    // Words still in an open cell reach every reader (save, export, autosave) through the
    // session without closing the cell.
    void readersSeeWhatIsStillBeingTyped() {
        table_->setFocus();
        table_->setCurrentIndex(table_->model()->index(2, SegmentModel::ColumnText));
        QTest::keyClick(table_, Qt::Key_F2);
        auto* editor = table_->findChild<QLineEdit*>(QStringLiteral("in_cell_text"));
        QVERIFY(editor != nullptr);
        QTRY_VERIFY(editor->hasFocus());
        QTest::keyClick(editor, Qt::Key_End);
        QTest::keyClicks(editor, QStringLiteral(" Bye now"));
        QCOMPARE(window_->session().working_transcript()->segments[2].text,
                 std::string("Thank you for listening. Bye now"));
        // The document takes the words as one step when the cell closes.
        QVERIFY(!window_->session().document().can_undo());
        QVERIFY(editor_open());
        QTest::keyClicks(editor, QStringLiteral("!"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(window_->session().document().segments()[2].text,
                     std::string("Thank you for listening. Bye now!"));
    }

    // Ctrl+B splits at the cursor of the open text editor (the word timings give the time);
    // Ctrl+J merges the row with the next; each is one step.
    void splitAtTheCursorAndMergeByKeys() {
        auto& document = window_->session().document();
        const QModelIndex first = table_->model()->index(0, SegmentModel::ColumnText);
        table_->setCurrentIndex(first);
        table_->setFocus();
        QTest::keyClick(table_, Qt::Key_F2);
        auto* editor = table_->findChild<QLineEdit*>(QStringLiteral("in_cell_text"));
        QVERIFY(editor != nullptr);
        QTRY_VERIFY(editor->hasFocus());
        QTest::keyClick(editor, Qt::Key_Home);
        for (int i = 0; i < 12; ++i) {  // after "Good morning"
            QTest::keyClick(editor, Qt::Key_Right);
        }
        QTest::keyClick(editor, Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(document.size(), std::size_t{4});
        QCOMPARE(document.segments()[0].text, std::string(" Good morning"));
        QCOMPARE(document.segments()[1].text, std::string("and welcome."));
        QCOMPARE(document.segments()[0].end, 1.2);
        QCOMPARE(document.segments()[1].start, 1.4);
        QCOMPARE(table_->currentIndex().row(), 1);

        table_->setCurrentIndex(table_->model()->index(0, SegmentModel::ColumnText));
        QTest::keyClick(table_, Qt::Key_J, Qt::ControlModifier);
        QCOMPARE(document.size(), std::size_t{3});
        QCOMPARE(document.segments()[0].text, std::string(" Good morning and welcome."));
        undo_by_keys();
        QCOMPARE(document.size(), std::size_t{4});
    }

    // Shift+Down selects rows; one speaker is given to all of them in one step.
    void oneSpeakerForSelectedRows() {
        auto& document = window_->session().document();
        table_->setFocus();
        table_->setCurrentIndex(table_->model()->index(0, SegmentModel::ColumnText));
        QTest::keyClick(table_, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(table_, Qt::Key_Down, Qt::ShiftModifier);
        auto* speakers = window_->findChild<QComboBox*>(QStringLiteral("cb_row_speaker"));
        auto* apply = window_->findChild<QPushButton*>(QStringLiteral("btn_set_rows_speaker"));
        QVERIFY(speakers != nullptr && apply != nullptr);
        // The known speakers, a new one, and none.
        QCOMPARE(speakers->count(), 4);
        QCOMPARE(speakers->itemText(2), QStringLiteral("Speaker 3"));
        speakers->setCurrentIndex(2);
        QTest::mouseClick(apply, Qt::LeftButton);
        for (const Segment& segment : document.segments()) {
            QCOMPARE(segment.speaker, std::optional<std::string>("Speaker 3"));
        }
        undo_by_keys();
        QCOMPARE(document.segments()[1].speaker, std::optional<std::string>("Speaker 2"));
        QVERIFY(!document.can_undo());
    }

    // The speaker cell is a list of the speakers and none, chosen from the keyboard.
    void speakerOfOneRowFromItsCell() {
        auto& document = window_->session().document();
        table_->setFocus();
        table_->setCurrentIndex(table_->model()->index(2, SegmentModel::ColumnSpeaker));
        QTest::keyClick(table_, Qt::Key_F2);
        auto* box = table_->findChild<QComboBox*>(QStringLiteral("cb_cell_speaker"));
        QVERIFY(box != nullptr);
        QCOMPARE(box->currentText(), QStringLiteral("Speaker 1"));
        QCOMPARE(box->count(), 3);  // none, Speaker 1, Speaker 2
        box->setCurrentIndex(box->findData(QStringLiteral("Speaker 2")));
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_COMPARE(document.segments()[2].speaker, std::optional<std::string>("Speaker 2"));
        QCOMPARE(table_->model()->index(2, SegmentModel::ColumnSpeaker).data().toString(),
                 QStringLiteral("Speaker 2"));
        // A rename shows in every row of that speaker.
        document.rename_speaker("Speaker 2", "Lee");
        QCOMPARE(table_->model()->index(1, SegmentModel::ColumnSpeaker).data().toString(),
                 QStringLiteral("Lee"));
        QCOMPARE(window_->session().project()->speaker_names.at("Speaker 2"), std::string("Lee"));
    }

    // A transcript the session gets from elsewhere (a run, an opened, recovered or new project)
    // starts the document over, edits and history included; the document's edits never come
    // back to it.
    void transcriptFromTheSessionStartsTheDocumentOver() {
        auto& document = window_->session().document();
        QVERIFY(document.set_text(0, "Edited before the project changed."));
        Transcript other;
        other.segments = {{0.0, 1.0, "Another recording.", std::nullopt}};
        window_->session().set_transcript(other);
        QCOMPARE(table_->model()->rowCount(), 1);
        QCOMPARE(document.segments()[0].text, std::string("Another recording."));
        QVERIFY(!document.can_undo());
        QCOMPARE(window_->session().transcript()->to_json(), other.to_json());
        window_->session().set_transcript(std::nullopt);
        QCOMPARE(table_->model()->rowCount(), 0);
        QVERIFY(window_->session().transcript() == nullptr);
    }

    // Lines recognised while a transcription runs appear as rows at once.
    void recognisedLinesAppearAsRows() {
        window_->transcript_page()->_set_transcript_text(QString());
        QCOMPARE(table_->model()->rowCount(), 0);
        window_->transcript_page()->append_line(
            QStringLiteral("[00:00:01 - 00:00:03] First words."));
        window_->transcript_page()->append_line(QStringLiteral("[00:00:03 - 00:00:04] More."));
        QCOMPARE(table_->model()->rowCount(), 2);
        QCOMPARE(table_->model()->index(1, SegmentModel::ColumnText).data().toString(),
                 QStringLiteral("More."));
        QVERIFY(!window_->session().document().can_undo());
    }

    // Alt+Insert adds a row after the current one, timed from its end to the next start, and
    // opens its text; Delete removes the selected rows.
    void insertAndDeleteRows() {
        auto& document = window_->session().document();
        table_->setFocus();
        table_->setCurrentIndex(table_->model()->index(0, SegmentModel::ColumnStart));
        QTest::keyClick(table_, Qt::Key_Insert, Qt::AltModifier);
        QCOMPARE(document.size(), std::size_t{4});
        QCOMPARE(document.segments()[1].start, 2.5);
        QCOMPARE(document.segments()[1].end, 3.5);  // the next row starts where this ends
        auto* editor = table_->findChild<QLineEdit*>(QStringLiteral("in_cell_text"));
        QVERIFY(editor != nullptr);
        QTRY_VERIFY(editor->hasFocus());
        QTest::keyClicks(editor, QStringLiteral("Hm."));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(document.segments()[1].text, std::string("Hm."));

        table_->setCurrentIndex(table_->model()->index(2, SegmentModel::ColumnText));
        QTest::keyClick(table_, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(table_, Qt::Key_Delete);
        QCOMPARE(document.size(), std::size_t{2});
        QCOMPARE(document.segments()[1].text, std::string("Hm."));
        undo_by_keys();
        QCOMPARE(document.size(), std::size_t{4});
    }

    // Rows read too fast or shown too briefly carry a mark that says why.
    void readingSpeedIsMarked() {
        const QAbstractItemModel* model = table_->model();
        QVERIFY(model->index(0, 0).data(SegmentModel::ReadingMarkRole).toString().isEmpty());
        // 55 characters in 1.5 s.
        QVERIFY(model->index(1, 0)
                    .data(SegmentModel::ReadingMarkRole)
                    .toString()
                    .contains(QStringLiteral("36.7 characters a second")));
        edit_cell(2, SegmentModel::ColumnText, QStringLiteral("Thanks."));
        edit_cell(2, SegmentModel::ColumnEnd, QStringLiteral("00:00:04.500"));
        QCOMPARE(model->index(2, 0).data(SegmentModel::ReadingMarkRole).toString(),
                 QStringLiteral("Shown for less than 1 second"));
    }

    // The text view shows the same document. Deleting a line's "[" would glue it to the line
    // before: the page asks first; declined, the lines come back; agreed, the rows join.
    void textViewAsksBeforeItJoinsSegments() {
        auto& document = window_->session().document();
        // The question comes as a message box; a click on its Yes or No answers it.
        QStringList questions;
        bool answer = false;
        QTimer answering;
        connect(&answering, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) {
                return;
            }
            questions << box->text();
            QTest::mouseClick(box->button(answer ? QMessageBox::Yes : QMessageBox::No),
                              Qt::LeftButton);
        });
        answering.start(10);
        auto* to_text = window_->findChild<QPushButton*>(QStringLiteral("btn_view_text"));
        QTest::mouseClick(to_text, Qt::LeftButton);
        QPlainTextEdit* text =
            window_->findChild<QPlainTextEdit*>(QStringLiteral("txt_transcript"));
        QVERIFY(text->isVisible());
        const QString shown = text->toPlainText();
        QVERIFY(shown.contains(QStringLiteral("] Speaker 2: Today we talk")));

        text->setFocus();
        QTextCursor cursor(text->document()->findBlockByNumber(1));
        text->setTextCursor(cursor);
        QTest::keyClick(text, Qt::Key_Delete);
        QTRY_COMPARE_WITH_TIMEOUT(questions.size(), 1, 10000);
        QVERIFY(questions[0].contains(QStringLiteral("joins or removes 1 segment")));
        // The find bar's matches are marked in the text view too, under the line being heard.
        window_->findChild<QLineEdit*>(QStringLiteral("in_search"))->setText(QStringLiteral("and"));
        const auto marks = text->extraSelections();
        QCOMPARE(marks.size(), 3);
        QCOMPARE(marks[1].cursor.selectedText(), QStringLiteral("and"));
        QCOMPARE(marks[1].cursor.blockNumber(), 1);
        QCOMPARE(text->toPlainText(), shown);
        QCOMPARE(document.size(), std::size_t{3});

        // A change that keeps every segment needs no question, and keeps the word timings of
        // the lines left alone.
        text->setTextCursor(QTextCursor(text->document()->findBlockByNumber(2)));
        text->moveCursor(QTextCursor::EndOfBlock);
        QTest::keyClicks(text, QStringLiteral(" Bye"));
        // The document takes the typing a moment after the last key.
        QTRY_COMPARE_WITH_TIMEOUT(document.segments()[2].text,
                                  std::string("Thank you for listening. Bye"), 30000);
        QCOMPARE(questions.size(), 1);
        QCOMPARE(document.segments()[2].start, 4.0);
        QVERIFY(document.segments()[0].words.has_value());

        answer = true;
        text->setTextCursor(QTextCursor(text->document()->findBlockByNumber(1)));
        QTest::keyClick(text, Qt::Key_Delete);
        QTRY_COMPARE_WITH_TIMEOUT(questions.size(), 2, 30000);
        QCOMPARE(document.size(), std::size_t{2});
        // Back to the rows, which show the joined segment.
        QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("btn_view_rows")),
                          Qt::LeftButton);
        QVERIFY(table_->isVisible());
        QCOMPARE(table_->model()->rowCount(), 2);
    }

    // Ctrl+F puts the keyboard in the search; the count follows; F3 and Shift+F3 go round the
    // matches; case and whole word narrow them; Ctrl+H shows the replace row; replace one, then
    // replace all as one undo step (Ctrl+Z from the rows).
    void findAndReplaceFromTheKeyboard() {
        auto& document = window_->session().document();
        table_->setFocus();
        press(Qt::Key_F, Qt::ControlModifier);
        auto* search = window_->findChild<QLineEdit*>(QStringLiteral("in_search"));
        auto* count = window_->findChild<QLabel*>(QStringLiteral("lbl_find_count"));
        QVERIFY(search != nullptr && count != nullptr);
        QTRY_VERIFY(search->hasFocus());
        QTest::keyClicks(search, QStringLiteral("AND"));
        // "and" in rows 0 and 1 (twice), "andere" nowhere: three matches, the first shown.
        QCOMPARE(count->text(), QStringLiteral("1 of 3"));
        QCOMPARE(table_->currentIndex().row(), 0);
        press(Qt::Key_F3);
        QCOMPARE(count->text(), QStringLiteral("2 of 3"));
        QCOMPARE(table_->currentIndex().row(), 1);
        press(Qt::Key_F3, Qt::ShiftModifier);
        press(Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(count->text(), QStringLiteral("3 of 3"));  // round the top
        // Each match is marked in the text as shown (row 0 shows its text without the leading
        // blank it is stored with).
        const auto spans = [&](int row) {
            return table_->model()
                ->index(row, SegmentModel::ColumnText)
                .data(SegmentModel::MatchSpansRole)
                .toList();
        };
        QCOMPARE(spans(0), (QVariantList{QPoint(13, 3)}));
        QCOMPARE(spans(1), (QVariantList{QPoint(25, 3), QPoint(35, 3)}));
        QVERIFY(spans(2).isEmpty());
        // Every row with a match is marked.
        QVERIFY(
            table_->model()->index(1, SegmentModel::ColumnText).data(Qt::BackgroundRole).isValid());
        QVERIFY(!table_->model()
                     ->index(2, SegmentModel::ColumnText)
                     .data(Qt::BackgroundRole)
                     .isValid());
        auto* match_case = window_->findChild<QCheckBox*>(QStringLiteral("chk_find_case"));
        QTest::mouseClick(match_case, Qt::LeftButton);
        QCOMPARE(count->text(), QStringLiteral("No matches"));
        QTest::mouseClick(match_case, Qt::LeftButton);
        search->selectAll();
        QTest::keyClicks(search, QStringLiteral("wasp"));
        auto* whole = window_->findChild<QCheckBox*>(QStringLiteral("chk_find_whole_word"));
        QTest::mouseClick(whole, Qt::LeftButton);
        QCOMPARE(count->text(), QStringLiteral("No matches"));  // only "wasps" there
        QTest::mouseClick(whole, Qt::LeftButton);
        QVERIFY(count->text().endsWith(QStringLiteral("of 1")));

        search->selectAll();
        QTest::keyClicks(search, QStringLiteral("and"));
        press(Qt::Key_H, Qt::ControlModifier);
        auto* replace = window_->findChild<QLineEdit*>(QStringLiteral("in_replace"));
        QVERIFY(replace != nullptr);
        QTRY_VERIFY(replace->isVisible());
        QTest::keyClicks(replace, QStringLiteral("&"));
        const std::string before = document.transcript().to_json();
        QCOMPARE(count->text(), QStringLiteral("1 of 3"));
        QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("btn_replace_one")),
                          Qt::LeftButton);
        QCOMPARE(document.segments()[0].text, std::string(" Good morning & welcome."));
        QCOMPARE(count->text(), QStringLiteral("1 of 2"));  // on to the next match
        QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("btn_replace_all")),
                          Qt::LeftButton);
        QCOMPARE(document.segments()[1].text,
                 std::string("Today we talk about bees & wasps & why they matter."));
        QCOMPARE(window_->findChild<QLabel*>(QStringLiteral("lbl_replaced"))->text(),
                 QStringLiteral("Replaced: 2"));
        table_->setFocus();
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(document.segments()[1].text, sample().segments[1].text);
        QCOMPARE(document.segments()[0].text, std::string(" Good morning & welcome."));
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(document.transcript().to_json(), before);
        press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(document.segments()[0].text, std::string(" Good morning & welcome."));
    }

    // Ctrl+1 to Ctrl+7 go to the pages; Ctrl+S saves the project; the transcript keys bring the
    // transcript page back; undo acts on the transcript only while it is shown.
    void windowShortcuts() {
        auto& document = window_->session().document();
        QVERIFY(document.set_text(2, "Changed."));
        for (int page_index = 0; page_index < MainWindow::kPageCount; ++page_index) {
            press(static_cast<Qt::Key>(Qt::Key_1 + page_index), Qt::ControlModifier);
            QCOMPARE(ts::page_stack(*window_)->currentIndex(), page_index);
        }
        press(Qt::Key_Z, Qt::ControlModifier);  // on the projects page
        QCOMPARE(document.segments()[2].text, std::string("Changed."));
        QVERIFY((window_->session().project() == nullptr));
        press(Qt::Key_S, Qt::ControlModifier);
        QVERIFY((window_->session().project() != nullptr));
        QVERIFY(!window_->session().is_dirty());
        press(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(ts::page_stack(*window_)->currentIndex(),
                 static_cast<int>(MainWindow::PageTranscript));
        press(Qt::Key_Z, Qt::ControlModifier);  // in the search field
        QCOMPARE(document.segments()[2].text, std::string("Changed."));
        table_->setFocus();
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(document.segments()[2].text, sample().segments[2].text);
    }

private:
    // A key as the user presses it: to the widget with the keyboard focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target != nullptr ? target : window_.get(), key, modifiers);
    }

    // Ctrl+Z with the keyboard focus in the rows, as the window's undo shortcut takes it.
    void undo_by_keys() {
        table_->setFocus();
        press(Qt::Key_Z, Qt::ControlModifier);
    }

    // Types `typed` into a cell: F2, select all, the keys, Return.
    void edit_cell(int row, int column, const QString& typed) {
        table_->setFocus();
        table_->setCurrentIndex(table_->model()->index(row, column));
        QTest::keyClick(table_, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor != nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, typed);
        QTest::keyClick(editor, Qt::Key_Return);
        // The table commits an editor's text once the key has been handled.
        QTRY_VERIFY(!editor_open());
    }

    bool editor_open() const {
        return table_->findChild<QLineEdit*>(QStringLiteral("in_cell_text")) != nullptr ||
               table_->findChild<QLineEdit*>(QStringLiteral("in_cell_time")) != nullptr;
    }

    QTemporaryDir user_data_;
    std::unique_ptr<MainWindow> window_;
    QTableView* table_ = nullptr;
};

QTEST_MAIN(SegmentEditorTest)
#include "segment_editor_test.moc"
