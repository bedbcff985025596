# cmake -DBUILD_DIR=... -DWORK_DIR=... -P install_tree_check.cmake
# Installs the build into a fresh prefix and checks the installed tree: the client answers
# --version from there, its core folder sits beside it, and the menu entry is a valid .desktop file.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(path bin/tervan bin/clash/clash-linux-amd64 share/applications/tervan.desktop
             share/icons/hicolor/16x16/apps/tervan.png share/icons/hicolor/256x256/apps/tervan.png)
  if(NOT EXISTS ${WORK_DIR}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
execute_process(COMMAND ${WORK_DIR}/bin/tervan --version
  RESULT_VARIABLE rc OUTPUT_VARIABLE out TIMEOUT 20)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^Tervan加速 [0-9]")
  message(FATAL_ERROR "installed tervan --version: ${rc} '${out}'")
endif()
find_program(VALIDATE desktop-file-validate)
if(NOT VALIDATE)
  message(FATAL_ERROR "desktop-file-validate is missing (Debian package desktop-file-utils)")
endif()
execute_process(COMMAND ${VALIDATE} ${WORK_DIR}/share/applications/tervan.desktop
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${out}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
