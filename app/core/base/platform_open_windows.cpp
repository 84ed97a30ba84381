#include "core/base/platform_open.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h first: shellapi.h builds on its types.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <cstdint>
#include <string>

#include "core/base/errors.h"

namespace clipwise::platform {

void open_with_default_action(const std::filesystem::path& file) {
    // ShellExecuteW reports success with a value above 32.
    const auto result = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"open", file.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // The boundary value 32 is still a failure. A result of 2 ends the message with "(ShellExecute
    // error 2)".
    if (result <= 32) {
        throw Error("the system could not open the file (ShellExecute error " +
                    std::to_string(result) + ")");
    }
}

}  // namespace clipwise::platform
