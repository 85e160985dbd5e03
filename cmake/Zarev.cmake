# Helpers shared by the source, test and benchmark trees.

# zarev_layer(<target> SOURCES ... [LINKS ...])
# One static library per layer. Include paths are rooted at src/, so code names
# headers by layer ("host/storage/atomic_write.h"); which layer may use which is
# fixed by LINKS and checked by the layering test.
function(zarev_layer target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    set(scope PUBLIC)
  else()
    # A layer with headers only so far.
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} ${scope} ${ARG_LINKS})
endfunction()

# zarev_test(<name> SOURCES ... LINKS ... [LABELS ...] [QT])
# A GoogleTest executable whose cases CTest discovers one by one.
function(zarev_test name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LINKS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock)
  if(ARG_QT)
    # Widget tests drive real input events through QTest.
    target_link_libraries(${name} PRIVATE Qt6::Test)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set(props "")
  if(ARG_LABELS)
    set(props LABELS "${ARG_LABELS}")
  endif()
  set(env "ZAREV_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
  if(ARG_QT)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${name}."
    PROPERTIES ${props} ENVIRONMENT "${env}")
endfunction()
