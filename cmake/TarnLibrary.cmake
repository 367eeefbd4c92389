# Shared compile settings and the helper that makes one static library per directory.

set(TARN_WARNINGS -Wall -Wextra -Wformat=2)
if(TARN_WERROR)
  list(APPEND TARN_WARNINGS -Werror)
endif()

set(TARN_SANITIZER_FLAGS "")
if(TARN_SANITIZE)
  set(TARN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined)
  add_compile_options(${TARN_SANITIZER_FLAGS})
  add_link_options(${TARN_SANITIZER_FLAGS})
endif()

# Apply the project's warnings to one target.
function(tarn_target_warnings target)
  target_compile_options(${target} PRIVATE ${TARN_WARNINGS})
endfunction()

# tarn_add_library(NAME <target> [DEPS <targets...>] [SYSLIBS <libs...>] [INCLUDES <dirs...>])
# Builds every .cpp/.c file of the calling directory into a static library. INCLUDES are header
# directories of system libraries, searched after include/ by the library and its users.
function(tarn_add_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;SYSLIBS;INCLUDES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    # A directory whose first sources have not landed yet: headers only.
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${CMAKE_SOURCE_DIR}/include ${ARG_INCLUDES})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS} ${ARG_SYSLIBS})
    return()
  endif()
  add_library(${ARG_NAME} STATIC ${srcs})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/include ${ARG_INCLUDES}
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} ${ARG_SYSLIBS})
  tarn_target_warnings(${ARG_NAME})
endfunction()
