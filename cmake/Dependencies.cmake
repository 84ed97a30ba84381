# Third-party components: where each comes from, its pinned version and checksum.
# scripts/deps/*.sh read the pins below (lines of the form `set(NAME "value")`) so that the
# set-up and the build agree on one table.

# System libraries from the distribution (Debian 12).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg Test)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(LibArchive REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# Cache of third-party builds, outside the repository (scripts/setup fills it).
if(DEFINED ENV{CLIPWISE_CACHE})
  set(CLIPWISE_CACHE "$ENV{CLIPWISE_CACHE}" CACHE PATH "Third-party cache folder")
else()
  set(CLIPWISE_CACHE "$ENV{HOME}/.cache/clipwise-deps" CACHE PATH "Third-party cache folder")
endif()
