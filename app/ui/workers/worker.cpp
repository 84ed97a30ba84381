/*
 * Carries a worker from its core call to its terminal signal. run() captures any exception of
 * call_core(), then weighs it against the stop flag that cancel() sets and the callable from
 * cancel_fn() reads.
 */
#include "ui/workers/worker.h"

#include "core/base/logging.h"

namespace clipwise::ui::workers {

namespace {

const logging::Logger& log() {
    static const logging::Logger logger = logging::get_logger("app.ui.workers");
    return logger;
}

}  // namespace

Worker::Worker(ErrorAfterStop error_after_stop, QObject* parent)
    : QThread(parent), error_after_stop_(error_after_stop) {}

Worker::~Worker() {
    if (isRunning()) {
        log().critical("A worker was destroyed while it was still running.");
        // The flag is set before waiting; otherwise wait() would last until the core call ended by
        // itself.
        cancel();
        wait();
    }
}

void Worker::cancel() {
    stop_.store(true, std::memory_order_release);
}

// The callable captures this, so it must not outlive the worker.
CancelFn Worker::cancel_fn() const {
    return [this] { return cancel_requested(); };
}

bool Worker::is_stop_error(const std::exception_ptr&) const {
    return false;
}

QString Worker::error_text(const std::exception_ptr& error) {
    try {
        // Rethrowing a null exception_ptr is undefined, so a null one falls through to the generic
        // text.
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& caught) {
        return QString::fromUtf8(caught.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

void Worker::run() {
    std::exception_ptr error;
    try {
        call_core();
    } catch (...) {
        error = std::current_exception();
    }

    // Exactly one of the three is emitted, whatever happened above.
    try {
        if (!error) {
            // A stop requested after the core has returned but before this check still ends as
            // stopped.
            if (cancel_requested()) {
                emit_stopped();
            } else {
                emit_finished();
            }
        } else if (is_stop_error(error) ||
                   (error_after_stop_ == ErrorAfterStop::Stopped && cancel_requested())) {
            emit_stopped();
        } else {
            emit_failed(error);
        }
    } catch (const std::exception& caught) {
        // Only an out-of-memory condition can get here (emitting copies the arguments).
        log().error(std::string("A worker could not report its end: ") + caught.what());
    }
}

}  // namespace clipwise::ui::workers
