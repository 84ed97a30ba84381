#include "core/base/platform_gpu.h"

#include <windows.h>

namespace clipwise::platform {

bool nvidia_driver_has_devices() {
    // The driver installs nvcuda.dll into the system folder, and only there is it looked for:
    // the default search would also try the working folder and every folder on PATH, so on a
    // computer without the driver any file of that name there would be loaded into the program.
    HMODULE library = LoadLibraryExW(L"nvcuda.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) {
        return false;
    }
    using InitFn = int(__stdcall*)(unsigned int);
    using CountFn = int(__stdcall*)(int*);
    // Through the generic function pointer type, which any function pointer converts to and
    // from without a warning about the signatures.
    using AnyFn = void (*)();
    auto init =
        reinterpret_cast<InitFn>(reinterpret_cast<AnyFn>(GetProcAddress(library, "cuInit")));
    auto count = reinterpret_cast<CountFn>(
        reinterpret_cast<AnyFn>(GetProcAddress(library, "cuDeviceGetCount")));
    int devices = 0;
    const bool found =
        init != nullptr && count != nullptr && init(0) == 0 && count(&devices) == 0 && devices > 0;
    FreeLibrary(library);
    return found;
}

}  // namespace clipwise::platform
