# The Ed25519 public key that signs release metadata, as Base64 of its 32 bytes: a build setting
# (-DCLIPWISE_RELEASE_PUBLIC_KEY_B64=...), never a file in the repository. The program refuses
# every update it cannot verify with this key, so a build that is shipped must carry it; a
# development build may leave it empty and then offers no updates at all.

# Stops the configuration when `key` cannot be used: empty in a packaged build, or not the
# Base64 form of 32 bytes (43 characters and one "=").
function(clipwise_check_release_key packaged key)
  if(key STREQUAL "")
    if(packaged)
      message(FATAL_ERROR
        "A packaged build needs the release signing key: configure it with "
        "-DCLIPWISE_RELEASE_PUBLIC_KEY_B64=<Base64 of the 32-byte Ed25519 public key>. "
        "Without it the shipped program could not verify any update.")
    endif()
    return()
  endif()
  string(LENGTH "${key}" length)
  if(NOT key MATCHES "^[A-Za-z0-9+/]+=$" OR NOT length EQUAL 44)
    message(FATAL_ERROR
      "CLIPWISE_RELEASE_PUBLIC_KEY_B64 must be the Base64 form of a 32-byte Ed25519 public key "
      "(44 characters, the last one \"=\"), not '${key}'")
  endif()
endfunction()
