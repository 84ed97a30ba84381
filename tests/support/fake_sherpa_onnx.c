/* A stand-in for the sherpa-onnx C library of another version, for the runtime's version
   check: it exports the version function and nothing else. */
const char* SherpaOnnxGetVersionStr(void) {
    return "1.12.0";
}
