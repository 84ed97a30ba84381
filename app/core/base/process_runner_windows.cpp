#include "core/base/process_child.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace clipwise::process::detail {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The exit status given to a child this runner ends (the status Ctrl+C leaves), so that such an
// end is not mistaken for the child's own exit.
constexpr UINT kEndedByRunner = 0xC000013A;

std::wstring widen(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

// The system's text for an error code, e.g. "The system cannot find the file specified."
std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return "System error " + std::to_string(code);
    }
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    return narrow(text);
}

// An owned kernel handle.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.handle_, nullptr));
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr; }
    void reset(HANDLE handle = nullptr) {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
        handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// An anonymous pipe whose child end is inheritable and whose parent end is not.
struct Pipe {
    Handle parent;
    Handle child;
};

bool open_pipe(Pipe& pipe, bool child_reads, std::string& error) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        error = system_message(GetLastError());
        return false;
    }
    pipe.parent.reset(child_reads ? write_end : read_end);
    pipe.child.reset(child_reads ? read_end : write_end);
    SetHandleInformation(pipe.parent.get(), HANDLE_FLAG_INHERIT, 0);
    return true;
}

// Quotes one argument so that the C runtime's and CommandLineToArgvW's parsing give it back
// unchanged.
void append_argument(std::wstring& line, std::wstring_view argument) {
    if (!line.empty()) {
        line += L' ';
    }
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless they come before a quote.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');  // doubled before the closing quote
    line += L'"';
}

std::wstring command_line(const ProcessOptions& options) {
    // The program name is read up to its closing quote, without escapes; a path holds no quotes.
    std::wstring line = L"\"" + options.program.wstring() + L"\"";
    for (const auto& argument : options.arguments) {
        append_argument(line, widen(argument));
    }
    return line;
}

std::wstring_view variable_name(std::wstring_view entry) {
    // Names of the hidden per-drive entries ("=C:=C:\\work") start with "=".
    return entry.substr(0, entry.find(L'=', 1));
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with the caller's changes, as a block for CreateProcessW: entries
// sorted by name without regard to case, each ended by a null, then one more null.
std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> wide_changes;
    for (const auto& [name, value] : changes) {
        wide_changes.emplace_back(
            widen(name), value ? std::optional<std::wstring>(widen(*value)) : std::nullopt);
    }
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            const bool changed = std::any_of(
                wide_changes.begin(), wide_changes.end(),
                [&](const auto& change) { return same_name(variable_name(text), change.first); });
            if (!changed) {
                entries.emplace_back(text);
            }
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : wide_changes) {
        if (value) {
            entries.push_back(name + L"=" + *value);
        }
    }
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const auto left = variable_name(a);
        const auto right = variable_name(b);
        return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                    static_cast<int>(right.size()), TRUE) == CSTR_LESS_THAN;
    });
    std::wstring result;
    for (const auto& entry : entries) {
        result += entry;
        result += L'\0';
    }
    result += L'\0';
    return result;
}

// Limits the handles the child inherits to its three standard streams, so that pipes of other
// children started at the same time never leak into this one.
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
    ~InheritedHandles() {
        if (initialised_) {
            DeleteProcThreadAttributeList(list());
        }
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    bool prepare(std::string& error) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) {
            error = system_message(GetLastError());
            return false;
        }
        initialised_ = true;
        if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       handles_.data(), handles_.size() * sizeof(HANDLE), nullptr,
                                       nullptr)) {
            error = system_message(GetLastError());
            return false;
        }
        return true;
    }

    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    bool initialised_ = false;
};

// A job that holds the child and everything it starts, so that they end together. Closing
// the job (this process ending included) ends whatever is still in it.
Handle create_job() {
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (job.valid()) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
    }
    return job;
}

using RunningJobs = RunningChildren<HANDLE>;

DWORD wait_timeout(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) {
        return INFINITE;
    }
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

class WindowsChild final : public Child {
public:
    WindowsChild(Handle process, Handle job, Handle attention)
        : process_(std::move(process)), job_(std::move(job)), attention_(std::move(attention)) {
        if (job_.valid()) {
            RunningJobs::instance().add(job_.get());
        }
    }

    ~WindowsChild() override {
        if (!finished_) {
            kill_tree();
            ProcessResult ignored;
            finish(ignored);
        }
        if (job_.valid()) {
            RunningJobs::instance().remove(job_.get());
        }
    }

    // Starts the collector threads and, with input text, the writer; the handles are the
    // parent's ends of the pipes.
    void start_threads(Handle output, Handle errors, Handle input,
                       const std::optional<std::string>& text, OutputStreams& streams) {
        threads_.start([this, pipe = std::move(output), &streams]() mutable {
            collect(pipe, streams.standard_output);
        });
        threads_.start([this, pipe = std::move(errors), &streams]() mutable {
            collect(pipe, streams.standard_error);
        });
        if (input.valid()) {
            threads_.start([this, pipe = std::move(input), &text]() mutable { feed(pipe, *text); });
        }
    }

    bool wait_for_exit(milliseconds limit) override {
        const auto deadline = deadline_after(limit);
        for (;;) {
            const HANDLE handles[2] = {process_.get(), attention_.get()};
            const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, wait_timeout(deadline));
            if (woke == WAIT_OBJECT_0) {
                return true;
            }
            if (woke == WAIT_OBJECT_0 + 1) {
                return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
            }
            if (woke == WAIT_FAILED || Clock::now() >= deadline) {
                return false;
            }
        }
    }

    // A window-less console program cannot be asked to close; the job ends the whole tree at
    // once, so the grace period only covers the time the system takes.
    void terminate_tree() override { end_tree(); }

    void kill_tree() override {
        end_tree();
        TerminateProcess(process_.get(), kEndedByRunner);
    }

    bool wait_for_streams(milliseconds limit) override { return threads_.wait_for(limit); }

    void finish(ProcessResult& result) override {
        if (finished_) {
            return;
        }
        finished_ = true;
        stop_threads();
        WaitForSingleObject(process_.get(), INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process_.get(), &code) && !(ended_ && code == kEndedByRunner)) {
            result.exited = true;
            result.exit_code = static_cast<int>(code);
        }
    }

    // Closing the handles afterwards is all that is left: the job, once closed, ends whatever
    // is still in it as soon as the system can.
    void abandon() override {
        finished_ = true;
        stop_threads();
    }

private:
    // A blocked read or write is only interrupted by cancelling it on its thread; a thread that
    // had not yet started its call sees `abandon_` first.
    void stop_threads() {
        abandon_.store(true);
        while (!threads_.wait_for(milliseconds(10))) {
            std::lock_guard lock(mutex_);
            for (const auto& thread : helper_threads_) {
                CancelSynchronousIo(thread.get());
            }
        }
        threads_.join();
    }

    void end_tree() {
        ended_ = true;
        if (job_.valid()) {
            TerminateJobObject(job_.get(), kEndedByRunner);
        } else {
            TerminateProcess(process_.get(), kEndedByRunner);
        }
    }

    // Makes the calling stream thread reachable by CancelSynchronousIo.
    void register_current_thread() {
        HANDLE self = nullptr;
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
        std::lock_guard lock(mutex_);
        helper_threads_.emplace_back(self);
    }

    // Collector thread: reads the pipe until it breaks (every writer closed it) or until told
    // to give up.
    void collect(Handle& pipe, OutputCollector& sink) {
        register_current_thread();
        std::vector<char> buffer(64 * 1024);
        bool asked = false;
        while (!abandon_.load()) {
            DWORD count = 0;
            if (!ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                          nullptr)) {
                break;  // ERROR_BROKEN_PIPE at the end, ERROR_OPERATION_ABORTED when cancelled
            }
            sink.append(std::string_view(buffer.data(), count));
            if (!asked && sink.stop_wanted()) {
                asked = true;
                SetEvent(attention_.get());
            }
        }
        pipe.reset();
        sink.finish();
        if (!asked && sink.stop_wanted()) {
            SetEvent(attention_.get());
        }
    }

    // Writer thread: writes the input text, then closes the pipe so that the child reads its
    // end. A child that stops reading fails the write.
    void feed(Handle& pipe, const std::string& text) {
        register_current_thread();
        std::size_t offset = 0;
        while (offset < text.size() && !abandon_.load()) {
            const auto piece =
                static_cast<DWORD>(std::min<std::size_t>(text.size() - offset, 64 * 1024));
            DWORD written = 0;
            if (!WriteFile(pipe.get(), text.data() + offset, piece, &written, nullptr)) {
                break;
            }
            offset += written;
        }
        pipe.reset();
    }

    Handle process_;
    Handle job_;
    Handle attention_;  // auto-reset event: a collector asks the supervisor for attention
    std::atomic<bool> abandon_{false};
    bool ended_ = false;
    bool finished_ = false;
    std::mutex mutex_;
    std::vector<Handle> helper_threads_;
    StreamThreads threads_;  // last: joined before the handles above close
};

}  // namespace

std::unique_ptr<Child> start_child(const ProcessOptions& options, OutputStreams& streams,
                                   std::string& error) {
    Pipe output;
    Pipe errors;
    Pipe input;
    if (!open_pipe(output, false, error) || !open_pipe(errors, false, error)) {
        return nullptr;
    }
    if (options.standard_input) {
        if (!open_pipe(input, true, error)) {
            return nullptr;
        }
    } else {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        input.child.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, 0, nullptr));
        if (!input.child.valid()) {
            error = system_message(GetLastError());
            return nullptr;
        }
    }
    Handle attention(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!attention.valid()) {
        error = system_message(GetLastError());
        return nullptr;
    }

    InheritedHandles inherited({input.child.get(), output.child.get(), errors.child.get()});
    if (!inherited.prepare(error)) {
        return nullptr;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.child.get();
    startup.StartupInfo.hStdOutput = output.child.get();
    startup.StartupInfo.hStdError = errors.child.get();
    startup.lpAttributeList = inherited.list();

    const std::wstring program = options.program.wstring();
    std::wstring line = command_line(options);
    std::wstring environment;
    if (!options.environment.empty()) {
        environment = environment_block(options.environment);
    }
    const std::wstring directory = options.working_directory.wstring();

    // Suspended until it is in the job, so that nothing it starts escapes the job.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                        EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                        environment.empty() ? nullptr : environment.data(),
                        directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo,
                        &info)) {
        error = system_message(GetLastError());
        return nullptr;
    }
    Handle process(info.hProcess);
    Handle main_thread(info.hThread);
    Handle job = create_job();
    if (job.valid() && !AssignProcessToJobObject(job.get(), process.get())) {
        job.reset();  // without a job, ending the child ends only the child
    }
    ResumeThread(main_thread.get());

    // The child holds its own ends now; closing ours lets the pipes break when it is done.
    output.child.reset();
    errors.child.reset();
    input.child.reset();

    auto child =
        std::make_unique<WindowsChild>(std::move(process), std::move(job), std::move(attention));
    try {
        child->start_threads(std::move(output.parent), std::move(errors.parent),
                             std::move(input.parent), options.standard_input, streams);
    } catch (const std::system_error& failure) {
        error = failure.what();
        return nullptr;  // the destructor ends the child and waits for it
    }
    return child;
}

}  // namespace clipwise::process::detail

namespace clipwise::process {

void kill_running_children() noexcept {
    try {
        detail::RunningJobs::instance().end_all(
            [](HANDLE job) { TerminateJobObject(job, detail::kEndedByRunner); });
    } catch (...) {
        // A lock that cannot be taken: the jobs end with the program anyway.
    }
}

}  // namespace clipwise::process
