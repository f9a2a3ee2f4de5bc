# Helpers that give every deliverable the same shape: programs in bin/,
# modules in lib/, tests and fuzz targets registered with CTest.

set(SUITE_TEST_DIR ${CMAKE_BINARY_DIR}/tests)

# Programs whose names the system's own packages use (coreutils' sort): they are installed
# into a directory of the suite's own, their manual pages into a manual tree of its own,
# so that the suite never replaces a file of another package.
set(SUITE_SYSTEM_NAMES sort)
set(SUITE_PRIVATE_BINDIR lib/vx7us/bin)
set(SUITE_PRIVATE_MANDIR ${CMAKE_INSTALL_DATADIR}/vx7us/man)
set(SUITE_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)

# In the clang fuzz build only the fuzz targets (and what they link) are built.
function(_suite_exclude_in_fuzz_build target)
    if(SUITE_FUZZ_BUILD)
        set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
endfunction()

# suite_program(<name> [SBIN] [LIBEXEC <subdir>] SOURCES ... [LIBS ...] [MAN <page>...])
# A command (installed in bin) or daemon (SBIN: installed in sbin) built into build/bin/<name>.
function(suite_program name)
    cmake_parse_arguments(P "SBIN" "LIBEXEC" "SOURCES;LIBS;MAN" ${ARGN})
    add_executable(${name} ${P_SOURCES})
    target_link_libraries(${name} PRIVATE ${P_LIBS})
    _suite_exclude_in_fuzz_build(${name})
    if(name IN_LIST SUITE_SYSTEM_NAMES)
        install(TARGETS ${name} RUNTIME DESTINATION ${SUITE_PRIVATE_BINDIR})
    elseif(P_SBIN)
        install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
    elseif(P_LIBEXEC)
        install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/${P_LIBEXEC})
    else()
        install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
    if(P_MAN)
        suite_man(${P_MAN})
    endif()
endfunction()

# suite_module(<name> SOURCES ... [LIBS ...] [OUTPUT_NAME n] [DESTINATION d | NO_INSTALL]
#               [MAN ...])
# A shared object or loadable module built into build/lib/ (NO_INSTALL: installed by rules
# of its own).
function(suite_module name)
    cmake_parse_arguments(P "NO_INSTALL" "OUTPUT_NAME;DESTINATION" "SOURCES;LIBS;MAN" ${ARGN})
    add_library(${name} SHARED ${P_SOURCES})
    target_link_libraries(${name} PRIVATE ${P_LIBS})
    if(P_OUTPUT_NAME)
        set_target_properties(${name} PROPERTIES OUTPUT_NAME ${P_OUTPUT_NAME})
    endif()
    _suite_exclude_in_fuzz_build(${name})
    if(NOT P_DESTINATION)
        set(P_DESTINATION ${CMAKE_INSTALL_LIBDIR})
    endif()
    if(NOT P_NO_INSTALL)
        install(TARGETS ${name} LIBRARY DESTINATION ${P_DESTINATION})
    endif()
    if(P_MAN)
        suite_man(${P_MAN})
    endif()
endfunction()

# suite_man(<page>...): installs manual pages, compressed, by their section suffix
# (foo.1, foo.8); pages of programs named in SUITE_SYSTEM_NAMES go to the suite's own
# manual tree. A page names installed files through @SUITE_...@ placeholders, filled at
# install time from the layout under the prefix then in force (the package's /usr, or
# cmake --install --prefix), so that no page can name a place where nothing is; the build's
# copy in <build>/man is filled from the configured prefix.
set(SUITE_MAN_FILL ${CMAKE_CURRENT_LIST_DIR}/man-fill.cmake)
function(suite_man)
    if(SUITE_FUZZ_BUILD)
        return()
    endif()
    foreach(page IN LISTS ARGN)
        get_filename_component(file ${page} ABSOLUTE)
        get_filename_component(base ${page} NAME)
        string(REGEX MATCH "[0-9][a-z]*$" section ${file})
        string(SUBSTRING ${section} 0 1 section)
        string(REGEX REPLACE "\\.[0-9][a-z]*$" "" program ${base})
        # Make cannot name a file with "::" in it (Perl's pages): the build's copy is
        # named without.
        string(REPLACE ":" "_" built_name ${base})
        set(SUITE_MAN_PREFIX ${CMAKE_INSTALL_PREFIX})
        include(${SUITE_MAN_FILL})
        configure_file(${file} ${CMAKE_BINARY_DIR}/man/${built_name} @ONLY)
        set_property(GLOBAL APPEND PROPERTY SUITE_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${built_name})
        set(dir ${CMAKE_INSTALL_MANDIR})
        if(program IN_LIST SUITE_SYSTEM_NAMES)
            set(dir ${SUITE_PRIVATE_MANDIR})
        endif()
        set(staged ${CMAKE_BINARY_DIR}/man/install/${built_name})
        install(CODE "
            set(SUITE_MAN_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
            set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
            include(\"${SUITE_MAN_FILL}\")
            configure_file(\"${file}\" \"${staged}\" @ONLY)
            execute_process(COMMAND gzip -9nf \"${staged}\" COMMAND_ERROR_IS_FATAL ANY)
            file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${dir}/man${section}\"
                TYPE FILE RENAME \"${base}.gz\" FILES \"${staged}.gz\")")
    endforeach()
endfunction()

# suite_gtest(<name> SOURCES ... [LIBS ...] [DEFINITIONS ...] [DEPENDS ...] [PROPERTIES ...])
# A GoogleTest binary in build/tests/, each of its tests registered with CTest.
# Tests find the built programs through testkit::bin_path(); DEPENDS names the
# programs and modules they run, so that they are built first.
function(suite_gtest name)
    cmake_parse_arguments(P "" "" "SOURCES;LIBS;DEFINITIONS;DEPENDS;PROPERTIES" ${ARGN})
    if(SUITE_FUZZ_BUILD)
        return()
    endif()
    add_executable(${name} ${P_SOURCES})
    target_link_libraries(${name} PRIVATE testkit GTest::gtest GTest::gmock GTest::gtest_main ${P_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SUITE_TEST_DIR})
    if(P_DEFINITIONS)
        target_compile_definitions(${name} PRIVATE ${P_DEFINITIONS})
    endif()
    if(P_DEPENDS)
        add_dependencies(${name} ${P_DEPENDS})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300 ${P_PROPERTIES})
endfunction()

# suite_test_script(<name> COMMAND ... [PROPERTIES ...]): any other runner (prove, sh) in CTest.
function(suite_test_script name)
    cmake_parse_arguments(P "" "" "COMMAND;PROPERTIES" ${ARGN})
    if(SUITE_FUZZ_BUILD)
        return()
    endif()
    add_test(NAME ${name} COMMAND ${P_COMMAND})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300
        ENVIRONMENT "SUITE_BIN_DIR=${CMAKE_BINARY_DIR}/bin;SUITE_LIB_DIR=${CMAKE_BINARY_DIR}/lib")
    if(P_PROPERTIES)
        set_tests_properties(${name} PROPERTIES ${P_PROPERTIES})
    endif()
endfunction()

# suite_fuzz(<name> SOURCES ... [LIBS ...] [SECONDS n] [RUNS n] [CORPUS dir])
# A libFuzzer target, built with clang in the fuzz build (<build>/fuzz/bin/<name>);
# the main build registers a bounded, reproducible smoke run of it with CTest: the
# corpus replayed, then at most RUNS executions (default 200000) or SECONDS seconds
# (default 15) from a seed fixed by the target's name (cmake/fuzz-run).
function(suite_fuzz name)
    cmake_parse_arguments(P "" "SECONDS;RUNS;CORPUS" "SOURCES;LIBS" ${ARGN})
    if(NOT P_SECONDS)
        set(P_SECONDS 15)
    endif()
    if(NOT P_RUNS)
        set(P_RUNS 200000)
    endif()
    if(SUITE_FUZZ_BUILD)
        add_executable(${name} ${P_SOURCES})
        target_link_libraries(${name} PRIVATE ${P_LIBS})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
        add_dependencies(fuzzers ${name})
        return()
    endif()
    if(NOT SUITE_FUZZ OR NOT SUITE_CLANG)
        return()
    endif()
    set(work ${SUITE_FUZZ_DIR}/work/${name})
    set(seed_args)
    if(P_CORPUS)
        get_filename_component(corpus ${P_CORPUS} ABSOLUTE)
        set(seed_args ${corpus})
    endif()
    # The seed: the first 28 bits of the name's MD5, never 0 (0 asks for a fresh seed).
    string(MD5 hash ${name})
    string(SUBSTRING ${hash} 0 7 hash)
    math(EXPR seed "0x${hash} + 1")
    add_test(NAME fuzz.${name}
        COMMAND ${CMAKE_SOURCE_DIR}/cmake/fuzz-run ${work} ${SUITE_FUZZ_DIR}/bin/${name}
                ${seed} ${P_RUNS} ${P_SECONDS} ${seed_args})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
    # For make fuzz: the target and its corpus, one line each.
    set(line ${name})
    if(P_CORPUS)
        string(APPEND line " ${corpus}")
    endif()
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz-targets.list "${line}\n")
endfunction()

# Configures and builds this same tree with clang into <build>/fuzz, for the fuzz targets.
function(suite_add_fuzz_build)
    if(SUITE_FUZZ_BUILD OR NOT SUITE_FUZZ)
        return()
    endif()
    include(ExternalProject)
    # Make passes its job server down; any other generator's tool is run as wide as the
    # machine.
    if(CMAKE_GENERATOR MATCHES "Make")
        set(fuzz_build_command $(MAKE) fuzzers)
    else()
        cmake_host_system_information(RESULT fuzz_jobs QUERY NUMBER_OF_LOGICAL_CORES)
        set(fuzz_build_command ${CMAKE_COMMAND} --build ${SUITE_FUZZ_DIR} --target fuzzers
            --parallel ${fuzz_jobs})
    endif()
    ExternalProject_Add(fuzz-build
        SOURCE_DIR ${CMAKE_SOURCE_DIR}
        BINARY_DIR ${SUITE_FUZZ_DIR}
        CMAKE_ARGS -DCMAKE_C_COMPILER=${SUITE_CLANG_C} -DCMAKE_CXX_COMPILER=${SUITE_CLANG}
                   -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_FUZZ_BUILD=ON -DSUITE_FUZZ=OFF
                   -DSUITE_WERROR=${SUITE_WERROR}
        BUILD_COMMAND ${fuzz_build_command}
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        EXCLUDE_FROM_ALL OFF)
endfunction()

if(SUITE_FUZZ_BUILD)
    add_custom_target(fuzzers)
endif()
if(NOT SUITE_FUZZ_BUILD AND SUITE_FUZZ)
    # The default clang, else the newest versioned one installed.
    set(clang_cxx_names clang++)
    set(clang_c_names clang)
    foreach(v RANGE 30 14 -1)
        list(APPEND clang_cxx_names clang++-${v})
        list(APPEND clang_c_names clang-${v})
    endforeach()
    find_program(SUITE_CLANG NAMES ${clang_cxx_names})
    find_program(SUITE_CLANG_C NAMES ${clang_c_names})
    if(NOT SUITE_CLANG OR NOT SUITE_CLANG_C)
        message(WARNING "clang not found: fuzz targets are not built")
        set(SUITE_CLANG "")
    endif()
endif()

# ThreadSanitizer variants of the threaded code and of the layers it links (each layer
# defines its own <name>_tsan library), for the tests of that code: not in the sanitizer
# configuration, whose address sanitizer cannot share a process with it, nor in the fuzz
# build.
if(NOT SUITE_SANITIZE AND NOT SUITE_FUZZ_BUILD)
    set(SUITE_TSAN ON)
else()
    set(SUITE_TSAN OFF)
endif()

# suite_tsan(<target>...): builds the targets with ThreadSanitizer; whatever links one of
# them is linked with its run-time.
function(suite_tsan)
    foreach(target IN LISTS ARGN)
        target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
        target_link_options(${target} PUBLIC -fsanitize=thread)
    endforeach()
endfunction()
