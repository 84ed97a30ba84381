# Compiles the Windows sources that need no Qt with a MinGW-w64 compiler, syntax only: the process
# runner, the interrupt handling, the file locks, the runner pins, the archive opening, the checked
# file writes, the path text conversions and the NVIDIA driver probe, with the platform-neutral
# files they are built with. Only the header-only libraries those files use (nlohmann-json, the
# libarchive declarations) are taken from this system; the generated sources (the placed runner's
# pins) from this build.
#
#   cmake -DCXX=<mingw g++> -DSOURCE_DIR=<repository> -DGENERATED_DIR=<generated sources>
#         -DWORK_DIR=<scratch folder> -P windows_syntax_check.cmake

set(include_dir "${WORK_DIR}/include")
file(REMOVE_RECURSE "${include_dir}")
file(MAKE_DIRECTORY "${include_dir}")
file(COPY /usr/include/nlohmann DESTINATION "${include_dir}")
file(COPY /usr/include/archive.h /usr/include/archive_entry.h DESTINATION "${include_dir}")

set(sources
  app/core/base/archive_file_windows.cpp
  app/core/base/file_writing_windows.cpp
  app/core/base/file_lock.cpp
  app/core/base/file_lock_windows.cpp
  app/core/base/interrupts.cpp
  app/core/base/interrupts_windows.cpp
  app/core/base/path_text.cpp
  app/core/base/platform_gpu_windows.cpp
  app/core/base/process_output.cpp
  app/core/base/process_runner.cpp
  app/core/base/process_runner_windows.cpp
  app/core/base/running_instance.cpp
  app/core/generation/runner_archive.cpp
  app/core/generation/runner_pins.cpp
  app/core/generation/runner_pins_windows.cpp)

execute_process(
  COMMAND "${CXX}" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I "${SOURCE_DIR}/app"
          -I "${GENERATED_DIR}" -isystem "${include_dir}" ${sources}
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The Windows sources do not compile with ${CXX}")
endif()
