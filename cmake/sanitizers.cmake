if(KUVO_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "KUVO_SANITIZE is for gcc and clang")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every library gets libFuzzer's coverage instrumentation; only the targets link its driver.
if(KUVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KUVO_FUZZ needs clang with libFuzzer")
  endif()
  # clang 14 cannot emit the function check's prologue data for coroutines next to coverage
  # counters ("Cannot represent a difference across sections"), so that one check is left out.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
endif()
