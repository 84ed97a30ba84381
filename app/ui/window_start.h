#pragma once

// The last steps of a windowed start, after the main window exists: the window's start-up
// checks, then showing the window and running the event loop.

#include <optional>
#include <string>

class QApplication;

namespace clipwise::ui {

class MainWindow;

// Runs `window.run_startup_checks()`. An error it raises is logged with its trace under
// "clipwise" and start-up goes on as if it had returned true; when it returns false the program
// is to end with exit code 0 and the window is never shown. Otherwise the window is shown and
// the event loop's result is returned. A `notice` (why the settings file was set aside) is shown
// as a warning over the window once it is up.
int show_and_run(QApplication& app, MainWindow& window,
                 const std::optional<std::string>& notice = std::nullopt);

// While it exists, a request to end the program (Ctrl+C, a session that ends; see
// core/base/interrupts.h) closes the window through its normal close sequence: unsaved work is
// autosaved and every running task is stopped and waited for. Ends the handling before the
// window goes away.
class CloseOnInterrupt {
public:
    explicit CloseOnInterrupt(MainWindow& window);
    ~CloseOnInterrupt();
    CloseOnInterrupt(const CloseOnInterrupt&) = delete;
    CloseOnInterrupt& operator=(const CloseOnInterrupt&) = delete;
};

}  // namespace clipwise::ui
