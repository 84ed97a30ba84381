/* Writes its errors like a library with a C runtime of its own: through the standard error
 * handle the process had when the library started, whatever the program redirects later. */
#include <string.h>
#include <windows.h>

static HANDLE g_error = NULL;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        g_error = GetStdHandle(STD_ERROR_HANDLE);
    }
    return TRUE;
}

__declspec(dllexport) void say(const char* text) {
    DWORD written = 0;
    if (g_error != NULL && g_error != INVALID_HANDLE_VALUE) {
        WriteFile(g_error, text, (DWORD)strlen(text), &written, NULL);
    }
}
