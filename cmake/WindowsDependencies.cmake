# Pins of the Windows build (scripts/setup-windows, scripts/build-windows), in the same
# `set(NAME "value")` form as cmake/Dependencies.cmake. Debian source packages come from the
# distribution's own signed source index; their .dsc digests are pinned here as well, so that a
# changed upload is noticed rather than built.

# Qt 6 base (Core, Gui, Widgets and the Windows platform plugin), the version of the host Qt
# whose moc and rcc a cross build of Qt 6 runs.
set(WINDOWS_QT_VERSION "6.4.2+dfsg-10")
set(WINDOWS_QT_DSC_SHA256 "1b4b5c8610a553d4211fa81e268b1a3b0a6339ae5444fdb7e60d7616da651970")

# OpenSSL (TLS, SHA-256, Ed25519), static libraries.
set(WINDOWS_OPENSSL_VERSION "3.0.22-1~deb12u2")
set(WINDOWS_OPENSSL_DSC_SHA256 "7c45299a4363febec120676393d4314841c7c50da244a6e6a256f072d632d337")

# zlib, static: the deflate of libarchive's ZIP reader and writer.
set(WINDOWS_ZLIB_VERSION "1:1.2.13.dfsg-1")
set(WINDOWS_ZLIB_DSC_SHA256 "3fa1e6b2fc525062aa88207dda52fed8e045373c809d362fe8a2bfbf7cf515a8")

# libarchive (the runner's ZIP archives, the local-data archive), static, on that zlib.
set(WINDOWS_LIBARCHIVE_VERSION "3.6.2-1+deb12u5")
set(WINDOWS_LIBARCHIVE_DSC_SHA256 "aa86e919d6899ed11cc78c812d25a99b0493cbcc0e89b303507bf66d7dbda216")

# GoogleTest for the Windows unit tests, from the source tree Debian's googletest package
# installs under /usr/src/googletest.
set(WINDOWS_GOOGLETEST_PACKAGE_VERSION "1.12.1-0.2")

# CTranslate2 for Windows, from the same checked `ct2rs` crate as the Linux build (the pins
# CT2RS_CRATE_VERSION and CT2RS_CRATE_SHA256 in cmake/Dependencies.cmake), built with MinGW-w64
# and ruy for the matrix products: MKL and oneDNN ship no MinGW libraries, and ruy comes with
# CTranslate2's own source tree.
set(WINDOWS_CTRANSLATE2_BLAS "ruy")

# libcurl (every download and request), static, on the OpenSSL and zlib above.
set(WINDOWS_CURL_VERSION "7.88.1-10+deb12u15")
set(WINDOWS_CURL_DSC_SHA256 "2744f12e3aef161c0361743fa1b318296b122e566e47f381e4a63320fbcc23f4")

# simdjson (the reader of stored JSON), static.
set(WINDOWS_SIMDJSON_VERSION "3.0.1-1")
set(WINDOWS_SIMDJSON_DSC_SHA256 "83aae46d3ab6729f8dffe0755e3e780f5052120bc9dadf012898b6c2fb9b574b")

# Qt Multimedia (playback in the transcript page), on the Qt above, with Windows Media
# Foundation.
set(WINDOWS_QT_MULTIMEDIA_VERSION "6.4.2-5")
set(WINDOWS_QT_MULTIMEDIA_DSC_SHA256 "5f24223b37594895e9b88e4bbac618a5a8159827365f307a879898cb30a2c95c")

# nlohmann-json (header-only), installed for the Windows prefix so that no header of the build
# machine's /usr/include is ever seen by the Windows compiler.
set(WINDOWS_NLOHMANN_JSON_VERSION "3.11.2-2")
set(WINDOWS_NLOHMANN_JSON_DSC_SHA256 "70bec2cd47a992e0fcf5b92d820d264b871c15278cce68edcc05dbb579d795a0")

# Qt Shader Tools, which Qt Multimedia's build needs (its shaders are baked at build time with
# the build machine's qsb from Debian's qt6-shadertools-dev).
set(WINDOWS_QT_SHADERTOOLS_VERSION "6.4.2-1")
set(WINDOWS_QT_SHADERTOOLS_DSC_SHA256 "45d0e1088d42b1ded0bba43dd5b35455920d90374bf615f07b5e790576d35e97")

# ffmpeg for Windows (LGPL/GPL build notes in the wheel), the one executable inside the
# win_amd64 wheel of imageio-ffmpeg. The wheel carries no ffprobe.
set(WINDOWS_FFMPEG_WHEEL_PACKAGE "imageio-ffmpeg")
set(WINDOWS_FFMPEG_WHEEL_VERSION "0.6.0")
set(WINDOWS_FFMPEG_WHEEL_SHA256 "02fa47c83703c37df6bfe4896aab339013f62bf02c5ebf2dce6da56af04ffc0a")
set(WINDOWS_FFMPEG_MEMBER "imageio_ffmpeg/binaries/ffmpeg-win-x86_64-v7.1.exe")

# ffprobe for Windows (the durations and streams of media files), the static GPL build of
# 2023-02-13 that this npm package carries as its one program.
set(WINDOWS_FFPROBE_NPM_PACKAGE "@ffprobe-installer/win32-x64")
set(WINDOWS_FFPROBE_NPM_VERSION "5.1.0")
set(WINDOWS_FFPROBE_NPM_SHA256 "97992b5e3b651c7df625831fd369eecc5ec0e9532ac98921138b1c4fbc8de96e")
set(WINDOWS_FFPROBE_NPM_INTEGRITY "sha512-jMGYeAgkrdn4e2vvYt/qakgHRE3CPju4bn5TmdPfoAm1BlX1mY9cyMd8gf5vSzI8gH8Zq5WQAyAkmekX/8TSTg==")

# sherpa-onnx's C API and its ONNX Runtime for Windows x64, exactly the version the Linux build
# runs (the records the program hands the library are laid out for that version), from the
# win_amd64 wheel of sherpa-onnx-core.
set(WINDOWS_SHERPA_ONNX_WHEEL_PACKAGE "sherpa-onnx-core")
set(WINDOWS_SHERPA_ONNX_VERSION "1.13.3")
set(WINDOWS_SHERPA_ONNX_WHEEL_SHA256 "c0422955d525244599c7d1b57198ff5c9644cec021bf82f7a1067bfe44c34966")

# Qt's own translations of its dialogs and buttons (qtbase_*.qm, the same files for every
# platform), from Debian's package of them, as the Linux build loads them.
set(WINDOWS_QT_TRANSLATIONS_PACKAGE "qt6-translations-l10n")
set(WINDOWS_QT_TRANSLATIONS_VERSION "6.4.2-1")
set(WINDOWS_QT_TRANSLATIONS_DEB_SHA256 "00e182aa8595fbdeb588bb28cb6e0e60e1f058c034a12bc96b98da370c2b9e3d")
