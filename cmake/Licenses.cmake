# The licence notices of the third-party components the program ships live in licenses/ of the
# source tree; the build places them in the packaged resource folder (tools/CMakeLists.txt). A
# tree without them must not build a package that lacks them: the install dialogs point at them
# and the local AI setup copies them beside what it installs.

# Sets `out_var` to the files below `source_dir`; stops the configuration when the folder is
# missing or holds no file.
function(clipwise_licence_files source_dir out_var)
  if(NOT IS_DIRECTORY "${source_dir}")
    message(FATAL_ERROR "The licence notices are missing: ${source_dir} must hold the "
                        "third-party licence texts the program ships.")
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${source_dir}/*")
  if(NOT files)
    message(FATAL_ERROR "The licence notices are missing: ${source_dir} holds no file.")
  endif()
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()
