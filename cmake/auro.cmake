# auro_library(NAME SOURCES ... [LIBS ...]): a static library whose headers are
# included as "folder/file.h" from native/src.
function(auro_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/native/src")
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# auro_test(NAME SOURCES ... [LIBS ...] [LABELS ...]): one GoogleTest binary,
# registered with ctest as one test with the label "unit". Tests run from the
# build tree. The target unit_tests builds every one of them.
function(auro_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/native/src" "${CMAKE_SOURCE_DIR}/native/tests")
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set(labels unit ${A_LABELS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS "${labels}")
  set_property(GLOBAL APPEND PROPERTY AURO_UNIT_TESTS ${name})
endfunction()
