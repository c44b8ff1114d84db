# The Windows installation (cmake --install of an MSVC build), the tree the installer packs:
#   kuvo_zeph.exe          the program; the UI module "Kuvo" is compiled into it (qrc:/qt/qml)
#   Qt's DLLs, plugins and qml/ (QtQuick, Controls.Basic, Layouts, Templates), from windeployqt;
#                          Qt finds them beside the program when its own DLLs lie there
#   the other DLLs         what the program and those plugins load (curl, zlib, Qt's libraries)
#   MSVC run-time DLLs     so that the installer needs no redistributable
#   assets/fonts/          the UI font and its licence, which the program loads from beside itself
#   licences/<port>.txt    the licence of each library that came from vcpkg (Qt, curl, zlib, ...)
#   runtime/GPL-3.0.txt    the core's licence; runtime/sing-box/ and runtime/rules/ stay empty,
#                          the packaging puts the core and the rule sets in
if(NOT WIN32 OR KUVO_HOST_ONLY)
  return()
endif()

# A Linux build copies the UI font and the licence texts from Debian's packages into the build
# tree (app/entry). Windows has none of them, so the release names a folder laid out the same
# way; the workflow fills it from the same Debian packages, and both platforms ship one set.
set(KUVO_SHIPPED_FILES_DIR "" CACHE PATH
    "Folder with assets/fonts/{OFL.txt,NotoSansCJK-Regular.ttc,NotoSansCJK-Bold.ttc} and runtime/GPL-3.0.txt")
file(TO_CMAKE_PATH "${KUVO_SHIPPED_FILES_DIR}" kuvo_shipped_dir)
set(kuvo_shipped_files assets/fonts/OFL.txt assets/fonts/NotoSansCJK-Regular.ttc
    assets/fonts/NotoSansCJK-Bold.ttc runtime/GPL-3.0.txt)
set(kuvo_shipped_installs)
set(kuvo_missing_shipped_files)
foreach(file IN LISTS kuvo_shipped_files)
  get_filename_component(directory ${file} DIRECTORY)
  if(EXISTS ${CMAKE_BINARY_DIR}/${file})
    list(APPEND kuvo_shipped_installs "${CMAKE_BINARY_DIR}/${file}|${directory}")
  elseif(kuvo_shipped_dir AND EXISTS ${kuvo_shipped_dir}/${file})
    list(APPEND kuvo_shipped_installs "${kuvo_shipped_dir}/${file}|${directory}")
  else()
    list(APPEND kuvo_missing_shipped_files ${file})
  endif()
endforeach()
if(kuvo_missing_shipped_files)
  # Building and testing need none of them; an installation without them must not be packed.
  message(WARNING "KUVO_SHIPPED_FILES_DIR lacks ${kuvo_missing_shipped_files}; "
                  "cmake --install will refuse to run")
  install(CODE "message(FATAL_ERROR \"KUVO_SHIPPED_FILES_DIR lacks ${kuvo_missing_shipped_files}\")")
endif()

install(TARGETS kuvo_zeph RUNTIME DESTINATION .)
foreach(pair IN LISTS kuvo_shipped_installs)
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 source)
  list(GET parts 1 directory)
  install(FILES ${source} DESTINATION ${directory})
endforeach()
install(DIRECTORY DESTINATION runtime/sing-box)
install(DIRECTORY DESTINATION runtime/rules)

set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
include(InstallRequiredSystemLibraries)

# windeployqt of the Qt this build uses: it sits beside moc (bin\ of a Qt installation,
# tools\Qt6\bin\ of vcpkg's).
get_target_property(kuvo_qt_moc Qt6::moc IMPORTED_LOCATION)
if(NOT kuvo_qt_moc)
  get_target_property(kuvo_qt_moc Qt6::moc IMPORTED_LOCATION_RELEASE)
endif()
get_filename_component(kuvo_qt_tools "${kuvo_qt_moc}" DIRECTORY)
find_program(KUVO_WINDEPLOYQT NAMES windeployqt windeployqt6 HINTS "${kuvo_qt_tools}"
             NO_DEFAULT_PATH REQUIRED)

# Where the DLLs that windeployqt does not copy come from: Qt's own folder and vcpkg's.
set(kuvo_dependency_dirs "$<TARGET_FILE_DIR:Qt6::Core>")
set(kuvo_vcpkg_share "")
if(DEFINED VCPKG_INSTALLED_DIR AND DEFINED VCPKG_TARGET_TRIPLET)
  list(APPEND kuvo_dependency_dirs
       "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/$<$<CONFIG:Debug>:debug/>bin")
  set(kuvo_vcpkg_share "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/share")
endif()

install(CODE "
  set(kuvo_windeployqt \"${KUVO_WINDEPLOYQT}\")
  set(kuvo_qml_sources \"${PROJECT_SOURCE_DIR}/app/ui/qml\")
  set(kuvo_qt_build $<IF:$<CONFIG:Debug>,--debug,--release>)
  set(kuvo_dependency_dirs \"${kuvo_dependency_dirs}\")
  set(kuvo_vcpkg_share \"${kuvo_vcpkg_share}\")
")
install(CODE [[
  set(kuvo_root "${CMAKE_INSTALL_PREFIX}")
  # The QML scan of the app's screens decides which of Qt's QML modules go to qml\. Not deployed:
  # translations (the client's texts are its own and its locale is fixed), the compiler run
  # time (installed above), the D3D compiler (Windows 10 has it), the software OpenGL fallback,
  # QML debugging, and the TLS back ends (the program's HTTPS goes through curl and Schannel).
  execute_process(
    COMMAND "${kuvo_windeployqt}" ${kuvo_qt_build} --no-translations --no-compiler-runtime
            --no-system-d3d-compiler --no-opengl-sw --skip-plugin-types qmltooling,tls
            --qmldir "${kuvo_qml_sources}" "${kuvo_root}/kuvo_zeph.exe"
    COMMAND_ERROR_IS_FATAL ANY)

  # Every DLL the program and the deployed plugins load that is neither Windows' own nor
  # already beside the program.
  file(GLOB_RECURSE kuvo_deployed_libraries "${kuvo_root}/*.dll")
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES "${kuvo_root}/kuvo_zeph.exe"
    LIBRARIES ${kuvo_deployed_libraries}
    DIRECTORIES ${kuvo_dependency_dirs}
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    RESOLVED_DEPENDENCIES_VAR kuvo_resolved
    UNRESOLVED_DEPENDENCIES_VAR kuvo_unresolved
    CONFLICTING_DEPENDENCIES_PREFIX kuvo_conflicting)
  foreach(name IN LISTS kuvo_conflicting_FILENAMES)
    list(APPEND kuvo_resolved ${kuvo_conflicting_${name}})
  endforeach()
  foreach(library IN LISTS kuvo_resolved)
    get_filename_component(name "${library}" NAME)
    get_filename_component(folder "${library}" DIRECTORY)
    file(REAL_PATH "${folder}" folder)
    string(TOLOWER "${folder}" folder)
    foreach(origin IN LISTS kuvo_dependency_dirs)
      file(REAL_PATH "${origin}" origin)
      string(TOLOWER "${origin}" origin)
      if(folder STREQUAL origin AND NOT EXISTS "${kuvo_root}/${name}")
        file(INSTALL "${library}" DESTINATION "${kuvo_root}")
      endif()
    endforeach()
  endforeach()
  if(kuvo_unresolved)
    message(STATUS "Not found, left to Windows: ${kuvo_unresolved}")
  endif()

  # The libraries shipped above go with their licences; vcpkg keeps one per port.
  if(kuvo_vcpkg_share)
    file(GLOB kuvo_copyrights "${kuvo_vcpkg_share}/*/copyright")
    file(MAKE_DIRECTORY "${kuvo_root}/licences")
    foreach(copyright IN LISTS kuvo_copyrights)
      get_filename_component(port_folder "${copyright}" DIRECTORY)
      get_filename_component(port "${port_folder}" NAME)
      file(COPY_FILE "${copyright}" "${kuvo_root}/licences/${port}.txt")
    endforeach()
  endif()
]])
