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
add_custom_target(lumivar_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
add_custom_target(lumivar_data ALL DEPENDS ${icon_files} lumivar_manpages lumivar_changelog)

# Everything the install rules take, for builds that need no more than that:
# the cli component's alone (a station's build), and both components'.
add_custom_target(lumivar_cli_installed DEPENDS lumivar-cli sqm-sim lumivar_manpages
                                                lumivar_changelog)
add_custom_target(lumivar_installed DEPENDS lumivar lumivar_cli_installed lumivar_data)

# Two components, each a Debian package of its own. cli: the command line,
# the simulator, the logger's service, the serial meters' udev rule and the
# dashboard's files, all a station without a screen needs (cmake --install
# build --component cli, or the package lumivar-cli, which holds no Qt).
# window: the window with its desktop entry, icons and AppStream data (the
# package lumivar, which depends on lumivar-cli).
install(TARGETS lumivar-cli sqm-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
install(FILES ${man_dir}/lumivar-cli.1.gz ${man_dir}/sqm-sim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/systemd/lumivar-logger.service
        DESTINATION lib/systemd/system COMPONENT cli)
install(FILES contrib/60-lumivar-sqm.rules DESTINATION lib/udev/rules.d COMPONENT cli)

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

# Each package carries the copyright and change log in a folder of its name.
install(FILES contrib/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumivar-cli COMPONENT cli)
install(FILES contrib/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumivar COMPONENT window)

# The Debian packages, one a component.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli window)
set(CPACK_PACKAGE_NAME lumivar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumivar developers")
set(CPACK_PACKAGE_CONTACT "Lumivar developers <developers@lumivar.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://lumivar.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package)
# Each description's first line is the package's summary; CPack indents the
# rest, and an empty line becomes " .".
# A cross build's packages are of the architecture it builds for, not the
# build machine's.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

# lumivar-cli. Its Depends: the libraries the programs link (dpkg-shlibdeps)
# and those below. A package the command line needs at run time without
# linking it gets a line of its own in LUMIVAR_CLI_DEPENDS.
set(LUMIVAR_CLI_DEPENDS
    # Loaded when first used rather than linked (platform/LazyLibrary.h), so
    # the scan of the programs' libraries does not find them.
    "libmosquitto1 (>= 2.0)"
    "libsqlite3-0 (>= 3.35)"
    "libpq5 (>= 12)"
    "libnova-0.16-0 (>= 0.16)"
    "libcairo2 (>= 1.16)"
    "libcfitsio10 (>= 4.2)"
    # The nights' pictures draw their text in DejaVu Sans.
    fonts-dejavu-core)
list(JOIN LUMIVAR_CLI_DEPENDS ", " CPACK_DEBIAN_CLI_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME lumivar-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "Sky Quality Meter reader and logger for the command line
Lumivar reads a Sky Quality Meter, a small instrument that measures how dark
the night sky is, in magnitudes per square arc second. It speaks to the
SQM-LE over TCP, to the SQM-LU through the virtual serial port of its USB
converter and to the SQM-LR over RS-232.

lumivar-cli reads meters from scripts and logs them all night without a
screen, into CSV and JSON files, a database or an MQTT broker, with a
systemd service ready to enable. It sums nights up, draws them, stamps FITS
images, and serves its readings to browsers and to monitoring over HTTP.
sqm-sim, a meter simulator, tries the programs without a meter. This
package needs no graphical toolkit: it suits a station on a small computer
without a screen.")
# The logger's system user, made when the package is installed; the unit is
# installed ready to enable, not enabled.
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/contrib/debian/postinst)

# lumivar: the window, over the command line package of the same version.
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME lumivar)
set(CPACK_COMPONENT_WINDOW_DEPENDS cli)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "Sky Quality Meter reader and night-sky brightness logger
Lumivar reads a Sky Quality Meter, a small instrument that measures how dark
the night sky is, in magnitudes per square arc second. It speaks to the
SQM-LE over TCP, to the SQM-LU through the virtual serial port of its USB
converter and to the SQM-LR over RS-232.

The window takes one reading on demand or one every few minutes, shows the
brightness, the temperature, the unit information and the naked-eye limiting
magnitude, appends each reading to a comma-separated file, and charts
tonight's sky and past nights. The command line and the logger's service
are in the package lumivar-cli.")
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
