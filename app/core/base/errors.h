#pragma once

#include <stdexcept>
#include <string>

namespace clipwise {

// Root of every error the program raises on purpose. The message is the finished English text
// the user reads; callers pass it on unchanged.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A file the program needed to write could not be written.
class FileWriteError : public Error {
public:
    using Error::Error;
};

}  // namespace clipwise
