# Helpers shared by every folder's CMakeLists.txt.

set(REKVORA_ENGINE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror)

# rekvora_engine_library(<name> DEPS <targets...>)
# One static library from every .cpp of the calling folder (sub-folders included).
# Engine libraries link no Qt and build with warnings as errors.
function(rekvora_engine_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
        # A folder whose code has not arrived yet: headers only.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_compile_options(${name} PRIVATE ${REKVORA_ENGINE_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# rekvora_gtest(<name> SOURCES_DIR <dir> DEPS <targets...>)
# One GoogleTest executable from every .cpp of a test folder, registered with ctest.
function(rekvora_gtest name)
    cmake_parse_arguments(ARG "" "SOURCES_DIR" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_SOURCES_DIR}/*.cpp")
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
    target_compile_options(${name} PRIVATE ${REKVORA_ENGINE_WARNINGS})
    target_compile_definitions(${name} PRIVATE
        REKVORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        REKVORA_BINARY_DIR="${PROJECT_BINARY_DIR}"
        REKVORA_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} rekvora_testmain GTest::gtest)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS engine TIMEOUT 900)
endfunction()
