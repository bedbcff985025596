# Shared compiler settings: every target of the project links tervan_settings.
add_library(tervan_settings INTERFACE)

# Warning flags in the spelling of the compiler at hand; build-time tools that cannot link
# tervan_settings (no sanitizers there) reuse TERVAN_WARNING_FLAGS.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(TERVAN_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
  if(TERVAN_WERROR)
    list(APPEND TERVAN_WARNING_FLAGS -Werror)
  endif()
elseif(MSVC)
  # The sources are UTF-8 with Chinese text; MSVC would read them in the system code page.
  set(TERVAN_WARNING_FLAGS /W4 /permissive- /utf-8)
  if(TERVAN_WERROR)
    list(APPEND TERVAN_WARNING_FLAGS /WX)
  endif()
else()
  set(TERVAN_WARNING_FLAGS)
endif()
target_compile_options(tervan_settings INTERFACE ${TERVAN_WARNING_FLAGS})

set(TERVAN_QT_DEFINITIONS
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_STRICT_ITERATORS
  QT_DISABLE_DEPRECATED_BEFORE=0x050F00
  QT_USE_QSTRINGBUILDER)
target_compile_definitions(tervan_settings INTERFACE ${TERVAN_QT_DEFINITIONS})

if(TERVAN_SANITIZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "TERVAN_SANITIZERS needs GCC or Clang")
  endif()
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
