#pragma once

// The NVIDIA driver probe of the platform layer, apart from platform.h so that it builds without
// Qt (the Windows sources that need no Qt are syntax-checked with MinGW on every test run).

namespace clipwise::platform {

// Whether the NVIDIA driver reports at least one CUDA device. Windows asks nvcuda.dll, loaded
// from the system folder only; elsewhere the answer is false.
bool nvidia_driver_has_devices();

}  // namespace clipwise::platform
