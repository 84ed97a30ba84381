/*
 * Binds the ONNX Runtime at run time and runs models on buffers owned by the caller.
 * `Runtime::load` finds the library, copies the needed function pointers out of its table, probes
 * them and creates the environment; `open_session` then loads a model, and `Session::run` wraps
 * the buffers as tensors for one call. Failures reported as a status pass through
 * `Runtime::check`, which turns them into `OnnxError`. Each session shares ownership of its
 * runtime, so the environment outlives the sessions made from it.
 */
#include "core/speech/onnx_runtime_api.h"

#include <QLibrary>

#include <cstring>

#include "core/base/path_text.h"
#include "core/base/platform.h"

namespace clipwise::speech::onnx {

namespace {

// Values of the interface's enumerations.
constexpr int kLoggingWarning = 2;
// Used only for the probe status in `load`, which must return this same code.
constexpr int kErrorInvalidArgument = 2;
constexpr int kGraphOptimizeAll = 99;
constexpr int kDeviceAllocator = 0;
constexpr int kMemoryDefault = 0;
// These tags tell the library how to read an untyped buffer, so they must agree with the element
// types of `FloatTensor` and `Int64Tensor`.
constexpr int kElementFloat = 1;
constexpr int kElementInt64 = 7;

// Mirrors a struct that the library returns by pointer: the members are found by position, so
// their order must not change.
struct ApiBase {
    const void* (*get_api)(std::uint32_t version);
    const char* (*get_version_string)();
};

// Copies the table entry at `index` into `target`.
template <typename Function>
void entry(const void* table, std::size_t index, Function& target) {
    // The table is read as pointer-sized slots: with 8-byte pointers, entry 49 starts at byte 392.
    // The bytes are copied rather than cast because the slot's type is known only to the caller,
    // through `target`.
    static_assert(sizeof(Function) == sizeof(void*));
    std::memcpy(&target, static_cast<const char*>(table) + index * sizeof(void*), sizeof(target));
    // Stops the load here, so a missing entry is not discovered later by calling a null pointer.
    if (target == nullptr) {
        throw OnnxError("The ONNX Runtime beside the program lacks entry " + std::to_string(index) +
                        " of its interface.");
    }
}

}  // namespace

std::string library_file_name() {
#if defined(_WIN32)
    return "onnxruntime.dll";
#elif defined(__APPLE__)
    return "libonnxruntime.dylib";
#else
    return "libonnxruntime.so";
#endif
}

std::shared_ptr<const Runtime> Runtime::load(const std::filesystem::path& dir) {
    const auto file = dir / library_file_name();
    std::error_code ec;
    // The overload with an error code does not throw, so a path that cannot be examined is also
    // reported as missing, through `OnnxError`.
    if (!std::filesystem::is_regular_file(file, ec)) {
        throw OnnxError("The ONNX Runtime is missing: " + paths::to_utf8(file.filename()) +
                        " is not beside the program.");
    }
    // Never unloaded: the runtime keeps thread pools alive.
    auto* library = new QLibrary(platform::to_qstring(file));
    if (!library->load()) {
        // The text is copied out before the object that supplies it is deleted.
        const std::string error = library->errorString().toStdString();
        delete library;
        throw OnnxError("The ONNX Runtime could not be loaded: " + error);
    }
    auto address = library->resolve("OrtGetApiBase");
    if (address == nullptr) {
        throw OnnxError("The ONNX Runtime beside the program has no OrtGetApiBase.");
    }
    // `resolve` returns a generic function pointer, which must be cast back to the real signature
    // before the call.
    const auto get_api_base = reinterpret_cast<const ApiBase* (*)()>(address);
    const ApiBase* base = get_api_base();
    if (base == nullptr || base->get_api == nullptr) {
        throw OnnxError("The ONNX Runtime beside the program offers no interface.");
    }
    // The constructor is private, which rules out `make_shared`. Holding the object in a
    // `shared_ptr` from the start lets `open_session` use `shared_from_this`, and lets any throw
    // below run the destructor on whatever has been created so far.
    std::shared_ptr<Runtime> runtime(new Runtime());
    const char* version =
        base->get_version_string != nullptr ? base->get_version_string() : nullptr;
    runtime->version_ = version != nullptr ? version : "";
    const void* table = base->get_api(kApiVersion);
    // The library answers null when it does not know the requested interface version, as an older
    // one would.
    if (table == nullptr) {
        throw OnnxError("The ONNX Runtime beside the program (version " + runtime->version_ +
                        ") does not offer interface version " + std::to_string(kApiVersion) + ".");
    }
    Api& api = runtime->api_;
    entry(table, 0, api.create_status);
    entry(table, 1, api.get_error_code);
    entry(table, 2, api.get_error_message);
    entry(table, 3, api.create_env);
    entry(table, 8, api.create_session_from_array);
    entry(table, 9, api.run);
    entry(table, 10, api.create_session_options);
    entry(table, 23, api.set_graph_optimization_level);
    entry(table, 24, api.set_intra_op_threads);
    entry(table, 25, api.set_inter_op_threads);
    entry(table, 49, api.create_tensor_with_data);
    entry(table, 69, api.create_cpu_memory_info);
    entry(table, 92, api.release_env);
    entry(table, 93, api.release_status);
    entry(table, 94, api.release_memory_info);
    entry(table, 95, api.release_session);
    entry(table, 96, api.release_value);
    entry(table, 100, api.release_session_options);

    // The layout check: a status made by entry 0 must read back through entries 1 and 2.
    constexpr const char* kProbe = "clipwise layout probe";
    OrtStatus* probe = api.create_status(kErrorInvalidArgument, kProbe);
    // The null test comes first so that the other two calls get a real status. The comparison has
    // to finish before the release below, because the message belongs to the status.
    const bool readable = probe != nullptr && api.get_error_code(probe) == kErrorInvalidArgument &&
                          std::strcmp(api.get_error_message(probe), kProbe) == 0;
    if (probe != nullptr) {
        api.release_status(probe);
    }
    if (!readable) {
        throw OnnxError("The ONNX Runtime beside the program (version " + runtime->version_ +
                        ") is not laid out as this build expects.");
    }
    // From here on `check` can be used, as the entries it calls are filled in and probed.
    runtime->check(api.create_env(kLoggingWarning, "clipwise", &runtime->env_),
                   "start its environment");
    runtime->check(
        api.create_cpu_memory_info(kDeviceAllocator, kMemoryDefault, &runtime->cpu_memory_),
        "describe the program's memory");
    return runtime;
}

// Releases in reverse order of creation. After a load that failed early both pointers are still
// null, and the table entries, which may be unset then, are not called.
Runtime::~Runtime() {
    if (cpu_memory_ != nullptr) {
        api_.release_memory_info(cpu_memory_);
    }
    if (env_ != nullptr) {
        api_.release_env(env_);
    }
}

// A null status means success. Otherwise the message is copied before the release, since its text
// lives inside the status, and the status is freed before the throw.
void Runtime::check(OrtStatus* status, const std::string& what) const {
    if (status == nullptr) {
        return;
    }
    const std::string message = api_.get_error_message(status);
    api_.release_status(status);
    throw OnnxError("The ONNX Runtime could not " + what + ": " + message);
}

std::unique_ptr<Session> Runtime::open_session(std::span<const char> model, int threads) const {
    OrtSessionOptions* options = nullptr;
    check(api_.create_session_options(&options), "prepare a session");
    // Takes ownership before the next `check`, so the options are released whether a later step
    // throws or the session is created.
    const std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> owned_options(
        options, api_.release_session_options);
    // Zero would let the runtime choose its own thread count, so zero and negative requests become
    // 1.
    check(api_.set_intra_op_threads(options, std::max(threads, 1)), "set its threads");
    check(api_.set_inter_op_threads(options, 1), "set its threads");
    check(api_.set_graph_optimization_level(options, kGraphOptimizeAll), "set its optimisation");
    OrtSession* session = nullptr;
    check(api_.create_session_from_array(env_, model.data(), model.size(), options, &session),
          "load the model");
    // The session takes a share of this runtime, which therefore must itself be held by a
    // `shared_ptr`, as `load` returns it.
    return std::unique_ptr<Session>(new Session(shared_from_this(), session));
}

Session::Session(std::shared_ptr<const Runtime> runtime, OrtSession* session)
    : runtime_(std::move(runtime)), session_(session) {}

// The body runs before the member `runtime_` is destroyed, so the library's session is gone before
// the last share of the runtime can be dropped.
Session::~Session() {
    runtime_->api().release_session(session_);
}

void Session::run(std::span<const std::pair<const char*, FloatTensor>> float_inputs,
                  std::span<const std::pair<const char*, Int64Tensor>> int_inputs,
                  std::span<const std::pair<const char*, FloatTensor>> outputs) const {
    const Api& api = runtime_->api();
    // Holds every tensor wrapper in call order: float inputs, integer inputs, outputs. The name
    // lists must be filled in the same order, because names and values are matched by position.
    std::vector<OrtValue*> values;
    // Frees only the wrappers; the data stays in the caller's buffers.
    const auto release_all = [&] {
        for (OrtValue* value : values) {
            api.release_value(value);
        }
    };
    const auto wrap = [&](void* data, std::size_t bytes, const std::vector<std::int64_t>& shape,
                          int type) {
        OrtValue* value = nullptr;
        OrtStatus* status = api.create_tensor_with_data(runtime_->cpu_memory_, data, bytes,
                                                        shape.data(), shape.size(), type, &value);
        // The wrappers are raw pointers, so those already made are released before `check` throws.
        // The failed one was not added to the list.
        if (status != nullptr) {
            release_all();
            runtime_->check(status, "take a tensor");
        }
        values.push_back(value);
    };
    std::vector<const char*> input_names;
    for (const auto& [name, tensor] : float_inputs) {
        input_names.push_back(name);
        wrap(tensor.data.data(), tensor.data.size_bytes(), tensor.shape, kElementFloat);
    }
    for (const auto& [name, tensor] : int_inputs) {
        input_names.push_back(name);
        wrap(tensor.data.data(), tensor.data.size_bytes(), tensor.shape, kElementInt64);
    }
    std::vector<const char*> output_names;
    for (const auto& [name, tensor] : outputs) {
        output_names.push_back(name);
        // Handing the runtime an existing tensor for each output makes it write into the caller's
        // buffer instead of allocating one.
        wrap(tensor.data.data(), tensor.data.size_bytes(), tensor.shape, kElementFloat);
    }
    // Inputs and outputs share one array, split at the number of input names: with two float
    // inputs, one integer input and one output, values 0 to 2 are inputs and value 3 is the
    // output. The null argument selects default run options.
    OrtStatus* status =
        api.run(session_, nullptr, input_names.data(), values.data(), input_names.size(),
                output_names.data(), output_names.size(), values.data() + input_names.size());
    // Comes before `check`, whose throw would otherwise skip the release.
    release_all();
    runtime_->check(status, "run the model");
}

}  // namespace clipwise::speech::onnx
