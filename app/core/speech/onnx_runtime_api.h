#pragma once

// The few calls of the ONNX Runtime C interface the program makes itself: one model session, run
// on float and integer tensors that live in the caller's buffers. The runtime is the library the
// sherpa-onnx runtime is built against, beside the program; it ships without a header. Its
// interface is a table of function pointers that later versions only ever extend, so the entries
// used here sit at the same places in every version that offers `kApiVersion`; they are declared
// below by their place in that table. Before anything relies on the table, `Runtime::load` has
// the library make and read back an error status, which only a table laid out as declared does.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/base/errors.h"

namespace clipwise::speech::onnx {

// The runtime cannot be loaded or used, or refused a model or a run; the message says why.
class OnnxError : public Error {
public:
    using Error::Error;
};

// The interface version asked of the library (the calls used all exist since the first one).
inline constexpr std::uint32_t kApiVersion = 16;

// Opaque objects of the library.
struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtValue;
struct OrtRunOptions;
struct OrtSessionOptions;

// The entries of the function table this program calls, each with its place in the table.
struct Api {
    OrtStatus* (*create_status)(int code, const char* message);                     // 0
    int (*get_error_code)(const OrtStatus* status);                                 // 1
    const char* (*get_error_message)(const OrtStatus* status);                      // 2
    OrtStatus* (*create_env)(int logging_level, const char* log_id, OrtEnv** out);  // 3
    OrtStatus* (*create_session_from_array)(const OrtEnv* env, const void* model_data,
                                            std::size_t model_data_length,
                                            const OrtSessionOptions* options,
                                            OrtSession** out);  // 8
    OrtStatus* (*run)(OrtSession* session, const OrtRunOptions* run_options,
                      const char* const* input_names, const OrtValue* const* inputs,
                      std::size_t input_count, const char* const* output_names,
                      std::size_t output_count, OrtValue** outputs);                    // 9
    OrtStatus* (*create_session_options)(OrtSessionOptions** out);                      // 10
    OrtStatus* (*set_graph_optimization_level)(OrtSessionOptions* options, int level);  // 23
    OrtStatus* (*set_intra_op_threads)(OrtSessionOptions* options, int threads);        // 24
    OrtStatus* (*set_inter_op_threads)(OrtSessionOptions* options, int threads);        // 25
    OrtStatus* (*create_tensor_with_data)(const OrtMemoryInfo* info, void* data,
                                          std::size_t data_bytes, const std::int64_t* shape,
                                          std::size_t shape_length, int element_type,
                                          OrtValue** out);  // 49
    OrtStatus* (*create_cpu_memory_info)(int allocator_type, int memory_type,
                                         OrtMemoryInfo** out);  // 69
    void (*release_env)(OrtEnv*);                               // 92
    void (*release_status)(OrtStatus*);                         // 93
    void (*release_memory_info)(OrtMemoryInfo*);                // 94
    void (*release_session)(OrtSession*);                       // 95
    void (*release_value)(OrtValue*);                           // 96
    void (*release_session_options)(OrtSessionOptions*);        // 100
};

// The file name of the runtime library on this platform.
std::string library_file_name();

// A tensor in the caller's memory, by element type: the buffer must outlive the run it is used
// in, and an output's buffer must hold exactly the shape the model produces.
struct FloatTensor {
    std::span<float> data;
    std::vector<std::int64_t> shape;
};
struct Int64Tensor {
    std::span<std::int64_t> data;
    std::vector<std::int64_t> shape;
};

class Runtime;

// A model loaded into the runtime; several threads may run it at once (the runtime allows it).
class Session {
public:
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs the model. Inputs are the named float tensors followed by the named integer ones;
    // the outputs are written into the given buffers. Throws OnnxError with the runtime's
    // message when it refuses the run.
    void run(std::span<const std::pair<const char*, FloatTensor>> float_inputs,
             std::span<const std::pair<const char*, Int64Tensor>> int_inputs,
             std::span<const std::pair<const char*, FloatTensor>> outputs) const;

private:
    friend class Runtime;
    Session(std::shared_ptr<const Runtime> runtime, OrtSession* session);
    std::shared_ptr<const Runtime> runtime_;
    OrtSession* session_;
};

// The loaded library with its environment; it stays loaded for the life of the process.
class Runtime : public std::enable_shared_from_this<Runtime> {
public:
    // Loads the library from `dir`, asks for the interface version and checks the table's
    // layout. Throws OnnxError with the reason.
    static std::shared_ptr<const Runtime> load(const std::filesystem::path& dir);
    ~Runtime();

    const Api& api() const { return api_; }
    std::string version() const { return version_; }

    // A session for the model in `model` (the file's bytes), the runtime using `threads`
    // threads inside each operation. Throws OnnxError when the runtime refuses the model.
    std::unique_ptr<Session> open_session(std::span<const char> model, int threads) const;

    // Throws OnnxError with the status's message when `status` is an error; releases it.
    void check(OrtStatus* status, const std::string& what) const;

private:
    Runtime() = default;
    Api api_{};
    std::string version_;
    OrtEnv* env_ = nullptr;
    OrtMemoryInfo* cpu_memory_ = nullptr;
    friend class Session;
};

}  // namespace clipwise::speech::onnx
