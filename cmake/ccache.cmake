find_program(KUVO_CCACHE ccache)
if(KUVO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Paths under the source tree are hashed relative to it, so a clone in another folder (CI's)
  # finds what this machine compiled before; the debug information's build folder then comes
  # from whichever build compiled an object first.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      ${KUVO_CCACHE})
endif()
