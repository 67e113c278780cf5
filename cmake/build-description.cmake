# The build description of src/build-description, which the product's build
# (mk/programs.make) reads too.
#
#   rc_build_words(VAR NAME)   VAR: the words of the line NAME (the language and warning
#                              flags)
#   rc_source_set(VAR NAME...) VAR: the files of the named source sets, full paths: each
#                              set's own files, then the .cpp files of its directories that
#                              no set names
#   rc_program_sets(VAR NAME)  VAR: the source sets of the program NAME, in link order
#
# RC_LANGUAGE and RC_WARNINGS are set here, and the C++ standard of the build from the
# language level among them, so that what CMake adds for it agrees.
get_filename_component(RC_TOP ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RC_TOP}/src/build-description)
file(STRINGS ${RC_TOP}/src/build-description RC_DESCRIPTION_LINES REGEX "^[a-z]")
set(RC_NAMED_SOURCES)
foreach(line IN LISTS RC_DESCRIPTION_LINES)
  string(REGEX MATCHALL "[^ \t]+\\.cpp" files "${line}")
  list(TRANSFORM files PREPEND ${RC_TOP}/)
  list(APPEND RC_NAMED_SOURCES ${files})
endforeach()

function(rc_build_words var name)
  set(words)
  foreach(line IN LISTS RC_DESCRIPTION_LINES)
    if(line MATCHES "^${name}[ \t]+(.*)$")
      string(REGEX MATCHALL "[^ \t]+" words "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT words)
    message(FATAL_ERROR "src/build-description has no line ${name}")
  endif()
  set(${var} ${words} PARENT_SCOPE)
endfunction()

function(rc_program_sets var name)
  rc_build_words(sets "program[ \t]+${name}")
  set(${var} ${sets} PARENT_SCOPE)
endfunction()

function(rc_source_set var)
  set(result)
  foreach(name IN LISTS ARGN)
    rc_build_words(words ${name})
    set(globbed)
    foreach(word IN LISTS words)
      if(word MATCHES "\\.cpp$")
        list(APPEND result ${RC_TOP}/${word})
      else()
        file(GLOB found CONFIGURE_DEPENDS ${RC_TOP}/${word}/*.cpp)
        list(APPEND globbed ${found})
      endif()
    endforeach()
    list(REMOVE_ITEM globbed ${RC_NAMED_SOURCES})
    list(APPEND result ${globbed})
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

rc_build_words(RC_LANGUAGE language)
rc_build_words(RC_WARNINGS warnings)
if(NOT RC_LANGUAGE MATCHES "-std=c\\+\\+([0-9]+)")
  message(FATAL_ERROR "src/build-description: no -std=c++NN among the language flags")
endif()
set(CMAKE_CXX_STANDARD ${CMAKE_MATCH_1})
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
