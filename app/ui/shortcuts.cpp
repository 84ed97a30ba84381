#include "ui/shortcuts.h"

#include <QKeySequence>
#include <QShortcut>
#include <QStackedWidget>
#include <QWidget>

#include "ui/main_window.h"
#include "ui/page_host.h"
#include "ui/pages/projects_page.h"
#include "ui/pages/transcript_page.h"
#include "ui/pages/transcript_player.h"

namespace clipwise::ui {

namespace {

void on_keys(QWidget& window, const QKeySequence& keys, const std::function<void()>& action) {
    if (keys.isEmpty()) {
        return;
    }
    auto* shortcut = new QShortcut(keys, &window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, &window, action);
}

}  // namespace

void install_window_shortcuts(MainWindow& window) {
    TranscriptPage& transcript = *window.transcript_page();
    on_keys(window, QKeySequence::Save,
            [&window] { window.projects_page()->_save_current_project(); });
    for (int page = 0; page < PageHost::kPageCount; ++page) {
        on_keys(window, QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + page)),
                [&window, page] { window._select_page(page); });
    }

    // The transcript's keys bring the transcript page up first, except undo and redo, which act
    // on the transcript only while it is shown (other pages have text fields of their own).
    // The stack hides every page but the current one.
    const auto shown = [&transcript] { return !transcript.isHidden(); };
    const auto on_transcript = [&window, shown](const std::function<void()>& action) {
        return [&window, shown, action] {
            if (!shown()) {
                window._select_page(PageHost::PageTranscript);
            }
            action();
        };
    };
    const auto while_shown = [shown](const std::function<void()>& action) {
        return [shown, action] {
            if (shown()) {
                action();
            }
        };
    };
    on_keys(window, QKeySequence::Undo, while_shown([&transcript] { transcript.undo(); }));
    // Ctrl+Shift+Z everywhere, and the platform's own redo key where it differs (Ctrl+Y).
    on_keys(window, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
            while_shown([&transcript] { transcript.redo(); }));
    if (QKeySequence(QKeySequence::Redo) != QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)) {
        on_keys(window, QKeySequence::Redo, while_shown([&transcript] { transcript.redo(); }));
    }
    on_keys(window, QKeySequence::Find,
            on_transcript([&transcript] { transcript.open_find(false); }));
    on_keys(window, QKeySequence(Qt::CTRL | Qt::Key_H),
            on_transcript([&transcript] { transcript.open_find(true); }));
    on_keys(window, QKeySequence(Qt::Key_F3),
            on_transcript([&transcript] { transcript.find_next(false); }));
    on_keys(window, QKeySequence(Qt::SHIFT | Qt::Key_F3),
            on_transcript([&transcript] { transcript.find_next(true); }));
    on_keys(window, QKeySequence(Qt::CTRL | Qt::Key_Space),
            on_transcript([&transcript] { transcript.player()->toggle(); }));
    for (const Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
        on_keys(window, QKeySequence(Qt::CTRL | enter),
                while_shown([&transcript] { transcript.play_current_segment(); }));
    }
    on_keys(window, QKeySequence(Qt::ALT | Qt::Key_Left),
            on_transcript([&transcript] { transcript.player()->skip(-5.0); }));
    on_keys(window, QKeySequence(Qt::ALT | Qt::Key_Right),
            on_transcript([&transcript] { transcript.player()->skip(5.0); }));
}

}  // namespace clipwise::ui
