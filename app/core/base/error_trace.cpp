/*
 * Turns an exception into its bare type name and message, and joins a trace's heading, steps and
 * error into one text for reports.
 */
#include "core/base/error_trace.h"

#include <cstdlib>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace clipwise {

std::string error_type_name(const std::exception& error) {
    std::string name = typeid(error).name();
#if defined(__GNUG__)
    int status = 0;
    char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && readable != nullptr) {
        name = readable;
    }
    // The demangler allocates its result with malloc, so it is freed here once copied; after a
    // failure the pointer is null, which free accepts.
    std::free(readable);
#endif
    if (const auto space = name.rfind(' '); space != std::string::npos) {
        name.erase(0, space + 1);  // "class x::Name" on some compilers
    }
    // Cuts after the last scope mark: "clipwise::FileWriteError" becomes "FileWriteError".
    if (const auto scope = name.rfind("::"); scope != std::string::npos) {
        name.erase(0, scope + 2);
    }
    return name;
}

std::string error_summary(const std::exception& error) {
    return error_type_name(error) + ": " + error.what();
}

std::string StepTrace::text(const std::string& error) const {
    std::string out = heading_ + "\n";
    for (const auto& step : steps_) {
        out += "  " + step + "\n";
    }
    return out + error;
}

}  // namespace clipwise
