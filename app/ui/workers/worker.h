#pragma once

// The common shape of every background task of the window: a QThread that calls exactly one
// core function on its own thread, turns the core's callbacks into signals, can be asked to stop,
// and ends with exactly one terminal signal.
//
// The window builds a worker on the interface thread, connects its signals (they arrive queued,
// in the order of emission, because the worker object lives on the interface thread while its
// signals are emitted from the worker thread), starts it and never restarts it. The only state
// shared between the threads is the stop flag.
//
// A subclass keeps its inputs, declares its own signals (their argument types differ from worker
// to worker) and implements the hooks below; `run()` is fixed here so that every worker decides
// its terminal signal the same way:
//
//   core call returns              → stopped when the flag is set, else finished
//   core call raises its stop error → stopped
//   core call raises another error → stopped when the flag is set and the worker lets the flag
//                                    win over errors, else failed
//
// No error escapes `run()`.

#include <atomic>
#include <exception>

#include <QString>
#include <QThread>

#include "core/base/callbacks.h"

namespace clipwise::ui::workers {

// Whether `error` holds an exception of one of the given kinds (or of a kind derived from one).
template <typename Kind, typename... More>
bool error_is(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Kind&) {
        return true;
    } catch (...) {
    }
    if constexpr (sizeof...(More) > 0) {
        return error_is<More...>(error);
    } else {
        return false;
    }
}

// Whether a set stop flag turns an error of the core into a stop.
enum class ErrorAfterStop {
    Stopped,  // a failure after a stop request is most likely the stop itself
    Failed,   // the error is reported as it is (the core reports a stop by other means)
};

class Worker : public QThread {
    Q_OBJECT

public:
    explicit Worker(ErrorAfterStop error_after_stop, QObject* parent = nullptr);
    // The owner destroys a worker only after it has ended (cancel, then wait): by the time this
    // base destructor runs, the subclass that the thread is still using is already gone. A
    // worker destroyed while running is reported and waited for, as the lesser evil.
    ~Worker() override;

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Asks the core function to stop at its next poll; returns at once. Calling it again, or
    // after the worker has ended, changes nothing.
    void cancel();
    bool cancel_requested() const { return stop_.load(std::memory_order_acquire); }

    // The text that a failure reports for an error: the message of a std::exception (the core's
    // errors carry the finished English text), else a generic text.
    static QString error_text(const std::exception_ptr& error);

protected:
    void run() final;

    // The cancel callable handed to the core: it reads the stop flag.
    CancelFn cancel_fn() const;

    // The one core call, on the worker thread. Results are kept in members for the terminal
    // signal; callbacks only emit signals.
    virtual void call_core() = 0;
    // Whether `error` is the core's own report of a stop request.
    virtual bool is_stop_error(const std::exception_ptr& error) const;

    // The terminal signals; each override emits exactly one signal.
    virtual void emit_finished() = 0;
    virtual void emit_stopped() = 0;
    virtual void emit_failed(const std::exception_ptr& error) = 0;

private:
    std::atomic<bool> stop_{false};
    const ErrorAfterStop error_after_stop_;
};

}  // namespace clipwise::ui::workers
