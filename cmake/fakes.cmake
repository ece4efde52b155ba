# The loopback fakes of the hosted services, as a library and as a small server binary: the tests
# and the benchmarks that talk to a fake link them. Included once, from tests/ or, without the tests,
# from the top level for the benchmarks.
find_package(GTest REQUIRED)
include(GoogleTest)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Test code is compiled with less optimisation than the code it tests: the test sources, heavy with
# GoogleTest's macros, take two to three times longer at -O3 than at -O1 and gain nothing from it.
set(VYX_TEST_OPTIMIZE "-O1" CACHE STRING "Optimisation flag of the test code in Release builds (empty: the build type's)")
function(vyx_test_code target)
  if(VYX_TEST_OPTIMIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    target_compile_options(${target} PRIVATE ${VYX_TEST_OPTIMIZE})
  endif()
endfunction()

file(GLOB VYX_FAKE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fakes/*.cpp)
list(FILTER VYX_FAKE_SOURCES EXCLUDE REGEX "/fake_server_main\\.cpp$")
list(FILTER VYX_FAKE_SOURCES EXCLUDE REGEX "_test\\.cpp$")
add_library(vyxfakes STATIC ${VYX_FAKE_SOURCES} ${PROJECT_SOURCE_DIR}/tests/testutil/testutil.cpp)
target_include_directories(vyxfakes PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(vyxfakes PUBLIC vyxcore PkgConfig::HTTPLIB GTest::gtest)
vyx_test_code(vyxfakes)
if(EXISTS ${PROJECT_SOURCE_DIR}/tests/fakes/fake_server_main.cpp)
  add_executable(vyx-fake-server ${PROJECT_SOURCE_DIR}/tests/fakes/fake_server_main.cpp)
  target_link_libraries(vyx-fake-server PRIVATE vyxfakes)
endif()
