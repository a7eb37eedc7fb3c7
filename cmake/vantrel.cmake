# One static library per module: every source below src/<module>/ (subfolders
# included) belongs to vantrel_<module>. Adding a file needs no CMake edit.
#
# Layering is enforced by the include path: a module sees only a private view
# of src/ that holds its own folder and the folders of the modules it depends
# on (directly or through them). Including a header of a module above it fails
# to compile.
set(VANTREL_LAYERS_DIR ${PROJECT_BINARY_DIR}/layers)

function(vantrel_module name)
  cmake_parse_arguments(M "" "" "MODULES;DEPS" ${ARGN})
  set(visible ${name})
  foreach(dep ${M_MODULES})
    get_property(dep_visible GLOBAL PROPERTY VANTREL_VISIBLE_${dep})
    if(NOT dep_visible)
      message(FATAL_ERROR "module ${name}: module ${dep} must be declared before it")
    endif()
    list(APPEND visible ${dep_visible})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  set_property(GLOBAL PROPERTY VANTREL_VISIBLE_${name} ${visible})

  set(view ${VANTREL_LAYERS_DIR}/${name})
  file(MAKE_DIRECTORY ${view})
  foreach(m ${visible})
    if(NOT EXISTS ${view}/${m})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${m} ${view}/${m} SYMBOLIC)
    endif()
  endforeach()

  list(TRANSFORM M_MODULES PREPEND vantrel_ OUTPUT_VARIABLE module_targets)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp ${PROJECT_SOURCE_DIR}/src/${name}/*.c)
  if(NOT srcs)
    add_library(vantrel_${name} INTERFACE)
    target_include_directories(vantrel_${name} INTERFACE ${view})
    target_link_libraries(vantrel_${name} INTERFACE ${module_targets} ${M_DEPS})
    return()
  endif()
  add_library(vantrel_${name} STATIC ${srcs})
  target_include_directories(vantrel_${name} PUBLIC ${view})
  target_link_libraries(vantrel_${name} PUBLIC ${module_targets} ${M_DEPS})
endfunction()

# One GoogleTest executable per module: every tests/<module>/*.cpp, each test
# case registered with CTest on its own so `ctest -j` spreads them.
include(GoogleTest)
function(vantrel_test name)
  cmake_parse_arguments(T "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} vantrel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # A firmware check that no test pointed elsewhere meets a closed loopback
  # port, never the maker's service.
  set(props TIMEOUT 600 ENVIRONMENT "VANTREL_TEST_BINARY_DIR=${PROJECT_BINARY_DIR};VANTREL_FIRMWARE_CATALOG_URL=http://127.0.0.1:9")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(test_${name}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${props})
endfunction()
