#include "ui/window_start.h"

#include <exception>

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QTimer>

#include "core/base/interrupts.h"
#include "core/base/logging.h"
#include "ui/main_window.h"

namespace clipwise::ui {

int show_and_run(QApplication& app, MainWindow& window, const std::optional<std::string>& notice) {
    bool go_on = true;
    try {
        go_on = window.run_startup_checks();
    } catch (...) {
        logging::get_logger("clipwise")
            .exception("The start-up check failed; starting anyway.", std::current_exception());
    }
    if (!go_on) {
        return 0;
    }
    window.show();
    if (notice) {
        QTimer::singleShot(0, &window, [&window, text = QString::fromStdString(*notice)] {
            QMessageBox::warning(&window, window.windowTitle(), text);
        });
    }
    return app.exec();
}

CloseOnInterrupt::CloseOnInterrupt(MainWindow& window) {
    // Called on the interrupt handling's thread: the close itself runs on the window's.
    const auto close_later = [&window] {
        QMetaObject::invokeMethod(
            &window, [&window] { window.close(); }, Qt::QueuedConnection);
    };
    interrupts::set_handler(close_later);
    // A request that came while the window was being built found no handler yet.
    if (interrupts::requested()) {
        close_later();
    }
}

CloseOnInterrupt::~CloseOnInterrupt() {
    interrupts::set_handler({});
}

}  // namespace clipwise::ui
