/*
 * Turns log calls into redacted text lines and hands them to a process-wide list of handlers.
 * Logger::log filters by level, builds a Record, copies the handler list under the registry's
 * mutex and publishes to each handler after releasing it. The file and console handlers here both
 * render through RedactingFormatter, so redaction covers the whole line, trace included.
 * configure_logging replaces the handlers marked as own and leaves others in place. Until some
 * handler has been added, records go nowhere.
 */
#include "core/base/logging.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <typeinfo>

#include <QRegularExpression>
#include <QString>

#include "core/base/paths.h"
#include "core/base/platform.h"

namespace clipwise::logging {

namespace {

const char* level_name(Level level) {
    switch (level) {
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warning:
            return "WARNING";
        case Level::Error:
            return "ERROR";
        case Level::Critical:
            return "CRITICAL";
    }
    // Reached for a value that none of the cases names, so the caller still gets a printable
    // string.
    return "INFO";
}

constexpr Level kRootLevel = Level::Info;

// The mutex guards the list alone, not the handlers in it. It is not recursive: the functions here
// that lock it must not be called while it is held.
struct HandlerRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Handler>> handlers;
};

HandlerRegistry& registry() {
    // Built on first use, so a log call from another file's static initializer still finds a
    // constructed registry.
    static HandlerRegistry instance;
    return instance;
}

// Appends lines to one file and renames it to numbered copies before it reaches max_bytes_. The
// mutex guards the stream and size_ together; methods ending in _locked expect the caller to hold
// it.
class RotatingFileHandler final : public Handler {
public:
    RotatingFileHandler(std::filesystem::path path, std::size_t max_bytes, int copies, bool own)
        : Handler(own), path_(std::move(path)), max_bytes_(max_bytes), copies_(copies) {}

    // Must succeed before publish writes anything: without an open stream, publish drops the
    // record silently.
    bool open() {
        std::lock_guard lock(mutex_);
        return open_locked();
    }

    void publish(const Record& record) override {
        // Rendering runs outside the lock, so threads wait for each other only during the file
        // work.
        std::string line = formatter_.format(record);
        line.push_back('\n');
        std::lock_guard lock(mutex_);
        if (!out_.is_open()) {
            return;
        }
        // Rotates before a write that would reach the limit: with a limit of 100, a file of 60
        // bytes and a line of 40 give 100, so the line starts a new file. An empty file takes a
        // line of any length, since rotating it would gain nothing. A limit of 0 turns rotation
        // off.
        if (max_bytes_ > 0 && size_ + line.size() >= max_bytes_ && size_ > 0) {
            rotate_locked();
            if (!out_.is_open()) {
                return;
            }
        }
        out_.write(line.data(), static_cast<std::streamsize>(line.size()));
        // Flushing each line keeps it in the file even if the process ends abruptly afterwards.
        out_.flush();
        size_ += line.size();
    }

private:
    bool open_locked() {
        out_.open(path_, std::ios::binary | std::ios::app);
        if (!out_.is_open()) {
            return false;
        }
        std::error_code ec;
        // The file is opened for appending, so what earlier runs left in it counts towards the
        // limit. If the size cannot be read, counting starts at 0.
        auto size = std::filesystem::file_size(path_, ec);
        size_ = ec ? 0 : static_cast<std::size_t>(size);
        return true;
    }

    std::filesystem::path copy_path(int index) const {
        auto name = path_.filename();
        name += "." + std::to_string(index);
        return path_.parent_path() / name;
    }

    // Shifts from the oldest copy down so that no rename lands on a file still needed. With 3
    // copies: .3 is removed, .2 becomes .3, .1 becomes .2, and the active file becomes .1. File
    // system errors go to ec and do not throw, so a failed step does not stop the rest.
    void rotate_locked() {
        out_.close();
        std::error_code ec;
        for (int index = copies_; index >= 1; --index) {
            const auto target = copy_path(index);
            const auto source = index == 1 ? path_ : copy_path(index - 1);
            if (index == copies_) {
                std::filesystem::remove(target, ec);
            }
            if (std::filesystem::exists(source, ec)) {
                std::filesystem::rename(source, target, ec);
            }
        }
        // With no copies to keep, the loop does not run, and the old content is simply discarded.
        if (copies_ == 0) {
            std::filesystem::remove(path_, ec);
        }
        // Also sets size_ again from the file now at path_, which is 0 after a successful shift.
        open_locked();
    }

    std::filesystem::path path_;
    std::size_t max_bytes_;
    int copies_;
    std::size_t size_ = 0;
    std::ofstream out_;
    std::mutex mutex_;
    RedactingFormatter formatter_;
};

class ConsoleHandler final : public Handler {
public:
    ConsoleHandler() : Handler(true) {}
    void publish(const Record& record) override {
        std::string line = formatter_.format(record);
        line.push_back('\n');
        // One lock around write and flush keeps lines from different threads whole.
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

private:
    std::mutex mutex_;
    RedactingFormatter formatter_;
};

void remove_own_handlers() {
    std::lock_guard lock(registry().mutex);
    auto& handlers = registry().handlers;
    handlers.erase(std::remove_if(handlers.begin(), handlers.end(),
                                  [](const auto& handler) { return handler->own(); }),
                   handlers.end());
}

std::string local_time_text(std::chrono::system_clock::time_point time) {
    const auto since_epoch = time.time_since_epoch();
    // strftime has no field for milliseconds, so they are taken from the epoch count: 1234567 ms
    // gives 567, and 7 is later padded to ",007".
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    char full[80];
    std::snprintf(full, sizeof full, "%s,%03d", buffer, static_cast<int>(millis));
    return full;
}

// The redaction rules, applied in this order to the whole rendered text.
struct RedactionRule {
    QRegularExpression pattern;
    QString replacement;  // may refer to captures as \1, \2
};

// The order matters. In "Authorization: Bearer abcdefgh1" the first rule hides the token, then the
// second takes "Bearer" as the value, giving "Authorization: <redacted> <redacted>". The other way
// round, the second rule would replace only "Bearer", and the token would no longer match the
// first. The list is built once, as compiling the patterns for each line would be costly.
const std::vector<RedactionRule>& redaction_rules() {
    using QRE = QRegularExpression;
    const auto unicode = QRE::UseUnicodePropertiesOption;
    const auto nocase = QRE::CaseInsensitiveOption | unicode;
    static const std::vector<RedactionRule> rules = {
        // Authorisation schemes with their token.
        {QRE(R"(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]{8,})", nocase), R"(\1 <redacted>)"},
        // Named secrets: the name and separator stay, the value goes.
        {QRE(R"(\b(authorization|api[ _-]?key|client[ _-]?secret|access[ _-]?token|)"
             R"(refresh[ _-]?token|password)\b(\s*[:=]\s*)[^\s,;]+)",
             nocase),
         R"(\1\2<redacted>)"},
        // Query strings of web addresses; a fragment after the query stays.
        {QRE(R"((https?://[^\s?]+)\?[^\s#]+)", unicode), R"(\1?<redacted>)"},
        // E-mail addresses.
        {QRE(R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)", nocase), "<email>"},
        // Windows paths: the last part runs to the end of the line.
        {QRE(R"(\b[A-Za-z]:\\(?:[^\\\r\n]*\\)*([^\\\r\n]*))", unicode), R"(<path:\1>)"},
        // Home folders (/home/<user>/..., /Users/<user>/...) below the user name.
        {QRE(R"((?<![\p{L}\p{N}_])/(?:home|Users)/[^/\s]+/(?:[^/\s]+/)*([^/\s]+))", unicode),
         R"(<path:\1>)"},
    };
    return rules;
}

}  // namespace

std::string redact_sensitive(std::string_view value) {
    // Bytes that are not valid UTF-8 come out as replacement characters.
    QString text = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    for (const auto& rule : redaction_rules()) {
        text.replace(rule.pattern, rule.replacement);
    }
    return text.toUtf8().toStdString();
}

std::string RedactingFormatter::format(const Record& record) const {
    std::string rendered = local_time_text(record.time) + " [" + level_name(record.level) + "] " +
                           record.logger + ": " + record.message;
    if (!record.trace.empty()) {
        rendered += "\n" + record.trace;
        // Handlers add their own line end, so one at the end of the trace would leave a blank line
        // in the log.
        if (rendered.back() == '\n') {
            rendered.pop_back();
        }
    }
    return redact_sensitive(rendered);
}

// The handler must not be null, because log calls it unchecked. One added twice receives each
// record twice; remove_handler drops both entries.
void add_handler(std::shared_ptr<Handler> handler) {
    std::lock_guard lock(registry().mutex);
    registry().handlers.push_back(std::move(handler));
}

void remove_handler(const std::shared_ptr<Handler>& handler) {
    std::lock_guard lock(registry().mutex);
    auto& handlers = registry().handlers;
    handlers.erase(std::remove(handlers.begin(), handlers.end(), handler), handlers.end());
}

std::size_t own_file_handler_count() {
    std::lock_guard lock(registry().mutex);
    return static_cast<std::size_t>(
        std::count_if(registry().handlers.begin(), registry().handlers.end(), [](const auto& h) {
            return h->own() && dynamic_cast<RotatingFileHandler*>(h.get()) != nullptr;
        }));
}

std::size_t own_console_handler_count() {
    std::lock_guard lock(registry().mutex);
    return static_cast<std::size_t>(
        std::count_if(registry().handlers.begin(), registry().handlers.end(), [](const auto& h) {
            return h->own() && dynamic_cast<ConsoleHandler*>(h.get()) != nullptr;
        }));
}

void Logger::log(Level level, std::string_view message, std::string trace) const {
    // Relies on the numeric values of Level rising with severity.
    if (static_cast<int>(level) < static_cast<int>(kRootLevel)) {
        return;
    }
    Record record;
    record.level = level;
    record.logger = name_;
    record.message = std::string(message);
    record.trace = std::move(trace);
    std::vector<std::shared_ptr<Handler>> handlers;
    {
        std::lock_guard lock(registry().mutex);
        // The copied pointers keep each handler alive while it publishes, and the list stays free
        // for other threads. A handler removed meanwhile may therefore still receive this record.
        handlers = registry().handlers;
    }
    for (const auto& handler : handlers) {
        handler->publish(record);
    }
}

void Logger::exception(std::string_view message, std::exception_ptr error) const {
    std::string trace;
    try {
        if (error) {
            // Rethrowing is the way to reach the object behind an exception_ptr. A null pointer
            // skips this, and the message is logged without a trace.
            std::rethrow_exception(error);
        }
    } catch (const std::exception& e) {
        trace = std::string("Error (") + typeid(e).name() + "): " + e.what();
    } catch (...) {
        trace = "Error: unknown exception";
    }
    log(Level::Error, message, std::move(trace));
}

Logger get_logger(std::string name) {
    return Logger(std::move(name));
}

std::filesystem::path log_dir() {
    return paths::sub_user_dir("logs");
}

// These names must match those RotatingFileHandler::copy_path produces, since clear_logs finds the
// rotated copies through this list.
std::vector<std::filesystem::path> log_paths() {
    const auto active = log_dir() / kLogFileName;
    std::vector<std::filesystem::path> result{active};
    for (int index = 1; index <= kRotatedCopies; ++index) {
        auto name = active.filename();
        name += "." + std::to_string(index);
        result.push_back(active.parent_path() / name);
    }
    return result;
}

std::shared_ptr<Handler> make_rotating_file_handler(const std::filesystem::path& path,
                                                    std::size_t max_bytes, int copies, bool own) {
    auto handler = std::make_shared<RotatingFileHandler>(path, max_bytes, copies, own);
    if (!handler->open()) {
        return nullptr;
    }
    return handler;
}

std::filesystem::path configure_logging(bool include_console) {
    // Removing the earlier own handlers first lets this be called again without writing each line
    // twice.
    remove_own_handlers();
    std::filesystem::path active;
    try {
        active = log_dir() / kLogFileName;
        if (auto handler = make_rotating_file_handler(active, kRotationBytes, kRotatedCopies,
                                                      /*own=*/true)) {
            add_handler(std::move(handler));
        }
    } catch (const std::exception&) {
        // No file log this run; the program works without one.
    }
    if (include_console) {
        add_handler(std::make_shared<ConsoleHandler>());
    }
    // The path is returned even when the file could not be opened; it is empty only when finding
    // the folder threw.
    return active;
}

// Dropping the registry's reference closes the file, unless a log call in progress still holds the
// handler; then it closes when that call ends. Console output continues.
void close_log_files() {
    std::lock_guard lock(registry().mutex);
    auto& handlers = registry().handlers;
    handlers.erase(std::remove_if(handlers.begin(), handlers.end(),
                                  [](const auto& handler) {
                                      return handler->own() &&
                                             dynamic_cast<RotatingFileHandler*>(handler.get());
                                  }),
                   handlers.end());
}

int clear_logs() {
    // The active file is released before it is deleted, because Windows normally refuses to remove
    // an open one. This drops the console handler too, and nothing here adds either back;
    // configure_logging does.
    remove_own_handlers();
    int removed = 0;
    try {
        for (const auto& path : log_paths()) {
            std::error_code ec;
            if (std::filesystem::is_regular_file(path, ec) && std::filesystem::remove(path, ec) &&
                !ec) {
                ++removed;
            }
        }
    } catch (const std::exception&) {
        return 0;
    }
    return removed;
}

}  // namespace clipwise::logging
