#include "ui/window_start.h"

#include <exception>

#include <QApplication>

#include "core/base/logging.h"
#include "ui/main_window.h"

namespace clipwise::ui {

int show_and_run(QApplication& app, MainWindow& window) {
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
    return app.exec();
}

}  // namespace clipwise::ui
