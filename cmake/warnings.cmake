# Every project target calls kuvo_warnings() so third-party code keeps its own flags.
function(kuvo_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /utf-8 /permissive-)
    if(KUVO_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
      # Designated initialisers leave out optional members on purpose.
      -Wno-missing-field-initializers)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # g++ 12 reports std::string copies in optimised builds as overlapping (GCC PR 105329).
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(KUVO_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
