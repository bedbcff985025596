# Shared compiler settings: every target of the project links tervan_settings.
add_library(tervan_settings INTERFACE)
target_compile_options(tervan_settings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
target_compile_definitions(tervan_settings INTERFACE
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_STRICT_ITERATORS
  QT_DISABLE_DEPRECATED_BEFORE=0x050F00
  QT_USE_QSTRINGBUILDER)
if(TERVAN_WERROR)
  target_compile_options(tervan_settings INTERFACE -Werror)
endif()
if(TERVAN_SANITIZERS)
  list(JOIN TERVAN_SANITIZERS "," _tervan_san)
  target_compile_options(tervan_settings INTERFACE -fsanitize=${_tervan_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(tervan_settings INTERFACE -fsanitize=${_tervan_san})
endif()

# tervan_layer_library(NAME DIR [EXCLUDE regex...]): a static library of every .cpp in a folder.
# Files ending in _win.cpp or _linux.cpp are taken only on their own system.
function(tervan_layer_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(WIN32)
    list(FILTER _sources EXCLUDE REGEX "_linux\\.cpp$")
  else()
    list(FILTER _sources EXCLUDE REGEX "_win\\.cpp$")
  endif()
  foreach(_ex IN LISTS ARG_EXCLUDE)
    list(FILTER _sources EXCLUDE REGEX "${_ex}")
  endforeach()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC tervan_settings)
endfunction()
