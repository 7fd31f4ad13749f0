# Where each file goes when the programs are installed (cmake --install), and
# the Debian package that CPack builds from the same rules (scripts/package).
include(GNUInstallDirs)

# The day of this version's release, for the AppStream data.
set(LUMIVAR_RELEASE_DATE "2026-12-17")

find_package(Qt6 REQUIRED COMPONENTS Svg)
find_program(GZIP_EXECUTABLE gzip REQUIRED)

# The icon: drawn by the code that draws the window's logo.
set(LUMIVAR_ICON_SIZES 16 22 24 32 48 64 128 256)
set(icons_dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(icon_files ${icons_dir}/lumivar.svg)
foreach(size ${LUMIVAR_ICON_SIZES})
  list(APPEND icon_files ${icons_dir}/${size}x${size}/lumivar.png)
endforeach()
add_executable(make-icons tools/make-icons/main.cpp)
target_link_libraries(make-icons PRIVATE lumivar_ui Qt6::Svg)
add_custom_command(OUTPUT ${icon_files}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${icons_dir}
                   COMMAND make-icons ${icons_dir}
                   DEPENDS make-icons
                   COMMENT "Drawing the icons")

# Manual pages, compressed as Debian installs them, each with its program's
# install component.
set(man_dir ${CMAKE_CURRENT_BINARY_DIR}/man)
set(man_files)
foreach(page lumivar lumivar-cli sqm-sim)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/docs/man/${page}.1)
  configure_file(${source} ${man_dir}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${man_dir}/${page}.1.gz
                     COMMAND ${GZIP_EXECUTABLE} -9nf -k ${man_dir}/${page}.1
                     DEPENDS ${man_dir}/${page}.1
                     COMMENT "Compressing the manual page ${page}(1)")
  list(APPEND man_files ${man_dir}/${page}.1.gz)
endforeach()
add_custom_target(lumivar_manpages ALL DEPENDS ${man_files})

# The package's change log, compressed as Debian keeps it.
configure_file(contrib/debian/changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
                   COMMAND ${GZIP_EXECUTABLE} -9nf -k ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
                   DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog)

configure_file(contrib/desktop/lumivar.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/lumivar.metainfo.xml @ONLY)
# The logger's unit names the program where it is installed.
configure_file(contrib/systemd/lumivar-logger.service.in
               ${CMAKE_CURRENT_BINARY_DIR}/systemd/lumivar-logger.service @ONLY)
add_custom_target(lumivar_data ALL DEPENDS ${icon_files} lumivar_manpages
                                           ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)

# Everything the install rules take, for builds that need no more than that.
add_custom_target(lumivar_installed DEPENDS lumivar lumivar-cli sqm-sim lumivar_data)

# Three components: the command line with its logger service (all a headless
# station needs: cmake --install build --component cli), the window, and the
# simulator.
install(TARGETS lumivar-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
install(FILES ${man_dir}/lumivar-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/systemd/lumivar-logger.service
        DESTINATION lib/systemd/system COMPONENT cli)

install(TARGETS lumivar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
install(FILES ${man_dir}/lumivar.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)
install(FILES contrib/desktop/lumivar.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lumivar.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
install(FILES ${icons_dir}/lumivar.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT window)
foreach(size ${LUMIVAR_ICON_SIZES})
  install(FILES ${icons_dir}/${size}x${size}/lumivar.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          COMPONENT window)
endforeach()

install(TARGETS sqm-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulator)
install(FILES ${man_dir}/sqm-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT simulator)

install(FILES contrib/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumivar COMPONENT window)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumivar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumivar developers")
set(CPACK_PACKAGE_CONTACT "Lumivar developers <developers@lumivar.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sky Quality Meter reader and night-sky brightness logger")
# CPack puts the summary first and indents the rest; an empty line becomes " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Lumivar reads a Sky Quality Meter, a small instrument that measures how dark
the night sky is, in magnitudes per square arc second. It speaks to the
SQM-LE over TCP, to the SQM-LU through the virtual serial port of its USB
converter and to the SQM-LR over RS-232.

The window takes one reading on demand or one every few minutes, shows the
brightness, the temperature, the unit information and the naked-eye limiting
magnitude, and appends each reading to a comma-separated file. The package
also holds lumivar-cli, which reads meters from scripts and logs them all
night without a screen (with a systemd service ready to enable), and
sqm-sim, a meter simulator for trying the programs without a meter.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://lumivar.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded when first used rather than linked (platform/LazyLibrary.h), so the
# scan of the programs' libraries does not find them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libmosquitto1 (>= 2.0), libsqlite3-0 (>= 3.35), libpq5 (>= 12), libnova-0.16-0 (>= 0.16), libcairo2 (>= 1.16), libcfitsio10 (>= 4.2), fonts-dejavu-core")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package)
# The logger's system user, made when the package is installed; the unit is
# installed ready to enable, not enabled.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/contrib/debian/postinst)
include(CPack)

# The installed tree, checked in the normal build.
if(LUMIVAR_TEST_PREFIX STREQUAL "")
  add_test(NAME install.tree
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check-install.sh
                   ${CMAKE_CURRENT_BINARY_DIR})
endif()
if(LUMIVAR_TEST_PREFIX STREQUAL "")
  add_test(NAME install.manpage_options.sqm-sim
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check-manpage-options.sh
                   $<TARGET_FILE:sqm-sim> ${CMAKE_CURRENT_SOURCE_DIR}/docs/man/sqm-sim.1)
  add_test(NAME install.manpage_options.lumivar-cli
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check-manpage-options.sh
                   $<TARGET_FILE:lumivar-cli> ${CMAKE_CURRENT_SOURCE_DIR}/docs/man/lumivar-cli.1
                   read log export collect nights plot stamp serve find share)
endif()
