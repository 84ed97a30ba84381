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
