# The Debian package of the suite (make package): what every installation installs, with
# the prefix /usr, the documents Debian asks for, and dependencies found from the binaries.
if(SUITE_FUZZ_BUILD)
    return()
endif()

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog
    @ONLY)
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${CMAKE_BINARY_DIR}/packaging/changelog
        ${changelog_gz}
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${changelog_gz} DESTINATION ${doc_dir})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vx7us developers <developers@vx7us.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Unix system programs: sorting, processes, statistics, routing, certificates")
set(CPACK_PACKAGE_DESCRIPTION
    "Twenty-two Unix system programs for Linux: a sort/merge/check tool,
process listing, monitoring and inspection tools, kernel and cache
statistics (with a Perl extension), an IPv6 RIPng routing daemon, a
remote-users RPC daemon, an IKE certificate store tool, a printer-port
filter, an ELF symbol-version dumper, firmware, scheduler and diagnostics
tools, and modules for an event daemon, a debugger and word resolution.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps; the Perl extension needs the Perl binary
# interface it was built against, as Debian names it.
# The package holds no public shared library (libsysdiag and the modules live in private
# directories), so it has no shlibs file, no library cache to rebuild and no ldconfig call.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
find_program(PERL_EXECUTABLE perl)
if(PERL_EXECUTABLE)
    execute_process(COMMAND ${PERL_EXECUTABLE} -MConfig -e [=[print $Config{debian_abi} || $Config{version}]=]
        OUTPUT_VARIABLE perl_abi)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "perl, perlapi-${perl_abi}")
endif()
# Purging removes the program state (packaging/postrm).
configure_file(${CMAKE_SOURCE_DIR}/packaging/postrm ${CMAKE_BINARY_DIR}/packaging/postrm
    COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

suite_test_script(package COMMAND sh ${CMAKE_SOURCE_DIR}/packaging/package_test.sh
    ${CMAKE_BINARY_DIR} PROPERTIES RUN_SERIAL TRUE TIMEOUT 900)
