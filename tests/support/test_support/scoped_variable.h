#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <filesystem>
#endif

namespace clipwise::test_support {

// Sets (or, with no value, removes) an environment variable of this process, UTF-8 text on
// every platform. Windows keeps the variables as wide text, which the program reads.
inline void set_environment_variable(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    const std::wstring wide_name =
        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(name))).wstring();
    const std::wstring wide_value =
        value ? std::filesystem::path(std::u8string(value->begin(), value->end())).wstring()
              : std::wstring();
    // An empty value removes the variable, which is what Windows makes of one anyway.
    _wputenv_s(wide_name.c_str(), wide_value.c_str());
#else
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

// The variable's current value as UTF-8, nullopt when unset.
inline std::optional<std::string> environment_value(const char* name) {
#ifdef _WIN32
    const std::wstring wide_name =
        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(name))).wstring();
    if (const wchar_t* old = _wgetenv(wide_name.c_str())) {
        const std::u8string text = std::filesystem::path(old).u8string();
        return std::string(text.begin(), text.end());
    }
#else
    if (const char* old = std::getenv(name)) {
        return std::string(old);
    }
#endif
    return std::nullopt;
}

// Sets an environment variable for the scope of a test and restores it afterwards. Child
// processes started meanwhile inherit the value.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value)
        : name_(name), previous_(environment_value(name)) {
        set_environment_variable(name, value);
    }
    ~ScopedVariable() { set_environment_variable(name_, previous_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

}  // namespace clipwise::test_support
