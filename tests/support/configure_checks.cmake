# The configure-time refusals of the build, tried for real:
# - a packaged build without the release signing key, or with a malformed one, stops before
#   anything is built (a configuration of the real tree in a scratch folder);
# - the key check accepts a well-formed key;
# - the licence notices check stops for a missing or empty folder and accepts the tree's own.
#
#   cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator>
#         -P configure_checks.cmake

function(expect_configure_failure name expected)
  set(build "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${build}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}" ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(REMOVE_RECURSE "${build}")
  string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
  if(status EQUAL 0)
    message(FATAL_ERROR "${name}: the configuration succeeded")
  endif()
  string(FIND "${output}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${name}: the configuration failed without \"${expected}\":\n${output}")
  endif()
endfunction()

# Runs `code` in a script of its own; `expected` empty: it must pass, else fail with that text.
function(expect_script name expected code)
  set(script "${WORK_DIR}/${name}.cmake")
  file(WRITE "${script}" "${code}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${script}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${name}: failed:\n${output}")
    endif()
    return()
  endif()
  string(FIND "${output}" "${expected}" found)
  if(status EQUAL 0 OR found EQUAL -1)
    message(FATAL_ERROR "${name}: expected a failure with \"${expected}\":\n${output}")
  endif()
endfunction()

file(MAKE_DIRECTORY "${WORK_DIR}")

expect_configure_failure(packaged-without-key
  "A packaged build needs the release signing key"
  -DCLIPWISE_PACKAGED=ON)
expect_configure_failure(packaged-with-a-short-key
  "must be the Base64 form of a 32-byte Ed25519 public key"
  -DCLIPWISE_PACKAGED=ON -DCLIPWISE_RELEASE_PUBLIC_KEY_B64=AAAA)

set(key_module "${SOURCE_DIR}/cmake/ReleaseKey.cmake")
expect_script(key-accepted ""
  "include(\"${key_module}\")
   clipwise_check_release_key(ON \"GbDZaXCVVCqV6ZGzUzIcBCYdFXvWnH4HM9DJG1nhDEQ=\")
   clipwise_check_release_key(OFF \"\")")
expect_script(key-with-a-blank "must be the Base64 form"
  "include(\"${key_module}\")
   clipwise_check_release_key(ON \"GbDZaXCVVCqV6ZGzUzIcBCYdFXvWnH4HM9DJG1nh EQ=\")")

set(licence_module "${SOURCE_DIR}/cmake/Licenses.cmake")
file(REMOVE_RECURSE "${WORK_DIR}/empty-licenses")
file(MAKE_DIRECTORY "${WORK_DIR}/empty-licenses")
expect_script(licences-missing "The licence notices are missing"
  "include(\"${licence_module}\")
   clipwise_licence_files(\"${WORK_DIR}/no-licenses\" files)")
expect_script(licences-empty "holds no file"
  "include(\"${licence_module}\")
   clipwise_licence_files(\"${WORK_DIR}/empty-licenses\" files)")
expect_script(licences-of-the-tree ""
  "include(\"${licence_module}\")
   clipwise_licence_files(\"${SOURCE_DIR}/licenses\" files)
   if(NOT files)
     message(FATAL_ERROR \"no files\")
   endif()")
message(STATUS "configure checks passed")
