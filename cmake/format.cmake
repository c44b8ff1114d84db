find_program(KUVO_CLANG_FORMAT NAMES clang-format clang-format-14)
if(KUVO_CLANG_FORMAT)
  file(GLOB_RECURSE kuvo_format_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/app/*.h ${PROJECT_SOURCE_DIR}/app/*.cpp
    ${PROJECT_SOURCE_DIR}/host/*.h ${PROJECT_SOURCE_DIR}/host/*.cpp
    ${PROJECT_SOURCE_DIR}/tools/*.h ${PROJECT_SOURCE_DIR}/tools/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/tests/*.cpp
    ${PROJECT_SOURCE_DIR}/bench/*.h ${PROJECT_SOURCE_DIR}/bench/*.cpp)
  add_custom_target(format-check
    COMMAND ${KUVO_CLANG_FORMAT} --dry-run --Werror ${kuvo_format_sources}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Checking formatting")
  add_custom_target(format
    COMMAND ${KUVO_CLANG_FORMAT} -i ${kuvo_format_sources}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Formatting sources")
endif()
