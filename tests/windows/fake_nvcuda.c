/* Answers like the NVIDIA driver library of a computer with one CUDA device. */
__declspec(dllexport) int __stdcall cuInit(unsigned int flags) {
    (void)flags;
    return 0;
}

__declspec(dllexport) int __stdcall cuDeviceGetCount(int* count) {
    *count = 1;
    return 0;
}
