# Test helpers shared by every part of the build.
find_package(GTest REQUIRED)
include(GoogleTest)

set(NUDO_DESKTOP_SESSION ${CMAKE_SOURCE_DIR}/tests/desktop-session)

# nudo_add_gtest(NAME target SOURCES ... LIBS ... [SESSION] [LABELS ...])
# SESSION runs the test binary inside a throwaway headless desktop (X server, window manager,
# session and accessibility buses, tray host).
function(nudo_add_gtest)
  cmake_parse_arguments(ARG "SESSION" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_SESSION)
    add_test(NAME ${ARG_NAME} COMMAND ${NUDO_DESKTOP_SESSION} $<TARGET_FILE:${ARG_NAME}>)
    set_tests_properties(${ARG_NAME} PROPERTIES RUN_SERIAL ON TIMEOUT 600)
  else()
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
    set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT 300)
  endif()
  if(ARG_LABELS)
    set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
