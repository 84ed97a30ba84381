#pragma once

// Local diagnostics only: one rotating, redacted log file "clipwise.log" in the user-data
// folder's "logs" (three files of 512 KiB at most). Every rendered line passes through
// `redact_sensitive` before it reaches a file or the console.

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace clipwise::logging {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

struct Record {
    std::chrono::system_clock::time_point time = std::chrono::system_clock::now();
    Level level = Level::Info;
    std::string logger;
    std::string message;
    std::string trace;  // attached error description, rendered on the following lines
};

// Renders "2026-07-23 12:15:00,123 [INFO] clipwise: message" (+ trace lines), then redacts.
class RedactingFormatter {
public:
    std::string format(const Record& record) const;
};

// A destination for log records. Handlers that `configure_logging` installs carry the
// program's mark (`own() == true`); others (a test's capture handler) are left alone.
class Handler {
public:
    explicit Handler(bool own) : own_(own) {}
    virtual ~Handler() = default;
    virtual void publish(const Record& record) = 0;
    bool own() const { return own_; }

private:
    bool own_;
};

void add_handler(std::shared_ptr<Handler> handler);
void remove_handler(const std::shared_ptr<Handler>& handler);
// The number of installed handlers that carry the program's mark, by kind.
std::size_t own_file_handler_count();
std::size_t own_console_handler_count();

// A named logger ("clipwise", "clipwise.transcription", ...). Cheap to copy.
class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    void debug(std::string_view message) const { log(Level::Debug, message); }
    void info(std::string_view message) const { log(Level::Info, message); }
    void warning(std::string_view message) const { log(Level::Warning, message); }
    void error(std::string_view message) const { log(Level::Error, message); }
    void critical(std::string_view message) const { log(Level::Critical, message); }
    // Logs at ERROR with the exception's type and text attached as the trace.
    void exception(std::string_view message, std::exception_ptr error) const;
    void log(Level level, std::string_view message, std::string trace = {}) const;
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

Logger get_logger(std::string name);

inline constexpr std::size_t kRotationBytes = 524288;
inline constexpr int kRotatedCopies = 2;
inline constexpr const char* kLogFileName = "clipwise.log";

// Replaces the program's own handlers by a rotating file handler (and, if asked, a handler on
// standard error); returns the active log file's path. A folder or file that cannot be
// created leaves the program without a file log; nothing is reported.
std::filesystem::path configure_logging(bool include_console = true);
// Removes the program's own handlers, deletes the log files and returns how many existed.
int clear_logs();
// Removes the program's own file handler, closing the log file; console output goes on.
void close_log_files();
// The log folder (created).
std::filesystem::path log_dir();
// The active file and its two rotated copies, in that order.
std::vector<std::filesystem::path> log_paths();

// The text with credentials, query strings, e-mail addresses and full paths replaced.
std::string redact_sensitive(std::string_view value);

// A handler that appends to `path` and rotates it at `max_bytes`, keeping `copies` old files.
std::shared_ptr<Handler> make_rotating_file_handler(const std::filesystem::path& path,
                                                    std::size_t max_bytes, int copies, bool own);

}  // namespace clipwise::logging
