# The values a manual page's @SUITE_...@ placeholders take under the prefix SUITE_MAN_PREFIX
# (the install layout of CMakeLists.txt and cmake/Suite.cmake).
set(SUITE_PREFIX ${SUITE_MAN_PREFIX})
set(SUITE_BINDIR ${SUITE_MAN_PREFIX}/bin)
set(SUITE_SBINDIR ${SUITE_MAN_PREFIX}/sbin)
set(SUITE_LIBDIR ${SUITE_MAN_PREFIX}/${CMAKE_INSTALL_LIBDIR})
set(SUITE_MODULEDIR ${SUITE_MAN_PREFIX}/${CMAKE_INSTALL_LIBDIR}/vx7us)
set(SUITE_LIBEXECDIR ${SUITE_MAN_PREFIX}/libexec/vx7us)
set(SUITE_PRIVATE_BINDIR ${SUITE_MAN_PREFIX}/lib/vx7us/bin)
set(SUITE_UNITDIR ${SUITE_MAN_PREFIX}/lib/systemd/system)
