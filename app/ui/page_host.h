#pragma once

// What the window's frame offers a page: the status line, the busy state, message boxes, page
// selection and the parent of the page's dialogs. Everything the pages share lives in the work
// session (work_session.h); everything one page asks of another is a signal, wired in the
// window.

#include <QString>

class QWidget;

namespace clipwise::ui {

// The maker's web site, opened by the support button and the settings page.
inline constexpr const char* kMakerWebsite = "https://corvane.ai";

class PageHost {
public:
    // Page indexes of the stack, in navigation order.
    enum Page {
        PageStart,
        PagePrompt,
        PageTranscript,
        PageExport,
        PageHowTo,
        PageSettings,
        PageProjects,
        kPageCount
    };

    virtual ~PageHost() = default;

    virtual void _set_status(const QString& text) = 0;
    // The transcription's busy state: an endless bar, the import buttons disabled and the stop
    // button enabled while on.
    virtual void _busy(bool on) = 0;
    // Enables or disables the buttons that start an import or a transcription (a model
    // download holds them too).
    virtual void set_import_buttons_enabled(bool enabled) = 0;
    virtual void _warn(const QString& text) = 0;
    virtual void _show_notice(const QString& title, const QString& text) = 0;
    virtual void _select_page(int index) = 0;
    virtual QWidget* dialog_parent() = 0;
};

}  // namespace clipwise::ui
