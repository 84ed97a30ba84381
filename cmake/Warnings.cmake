# Warnings for our own targets only; third-party code is compiled with its own flags.
function(clipwise_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                             -Wold-style-cast -Wcast-align -Woverloaded-virtual
                                             -Wformat=2 -Wimplicit-fallthrough)
  endif()
endfunction()
