# Installing and packaging: "cmake --install" puts the programs, the manual
# page, the bash completion, and for the window its desktop entry and icons in
# their standard places; "cpack" makes two Debian packages of them: stbupgrade
# (the command line, no window system needed) and stbupgrade-window (the
# window, which depends on it). The packages' dependencies on shared libraries
# are found by dpkg-shlibdeps.
include(GNUInstallDirs)

set(STB_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

# Manual pages are installed compressed, as Debian keeps them; they are made
# when the project is configured, and again when the page changes. The
# window's page is the command line's.
set(STB_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${STB_PACKAGING_DIR}/stbupgrade.1)
file(MAKE_DIRECTORY ${STB_MAN_DIR})
file(COPY_FILE ${STB_PACKAGING_DIR}/stbupgrade.1 ${STB_MAN_DIR}/stbupgrade.1)
file(WRITE ${STB_MAN_DIR}/stbupgrade-window.1 ".so man1/stbupgrade.1\n")
foreach(page stbupgrade stbupgrade-window)
  file(ARCHIVE_CREATE OUTPUT ${STB_MAN_DIR}/${page}.1.gz PATHS ${STB_MAN_DIR}/${page}.1
    FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
endforeach()
set(STB_MAN_PAGE ${STB_MAN_DIR}/stbupgrade.1.gz)
set(STB_WINDOW_MAN_PAGE ${STB_MAN_DIR}/stbupgrade-window.1.gz)

# ---- The command line.
install(TARGETS stbupgrade RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
install(FILES ${STB_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${STB_PACKAGING_DIR}/stbupgrade.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME stbupgrade COMPONENT cli)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT cli)

# ---- The window.
if(TARGET stbupgrade-window)
  install(TARGETS stbupgrade-window RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
  install(FILES ${STB_PACKAGING_DIR}/stbupgrade.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
  foreach(size 32 64)
    install(FILES resources/main_icon_${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME stbupgrade.png COMPONENT window)
  endforeach()
  install(FILES ${STB_WINDOW_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)
  install(FILES ${STB_PACKAGING_DIR}/stbupgrade.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME stbupgrade-window COMPONENT window)
endif()

# ---- Debian packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME stbupgrade)
set(CPACK_PACKAGE_VENDOR "stbupgrade")
set(CPACK_PACKAGE_CONTACT "stbupgrade maintainers <maintainers@stbupgrade.invalid>")
# Each package's description (its first line the summary) is its own, below.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET stbupgrade-window)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME stbupgrade)
set(CPACK_DEBIAN_CLI_DESCRIPTION "set-top box firmware upgrade tool over a serial line
Upgrades a set-top box's firmware over an RS-232 line, led by the box's boot
loader, and copies the box's database to and from packed files. This is the
command line: stbupgrade run, demo, sim, info, unpack and ports. It needs no
window system.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME stbupgrade-window)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "set-top box firmware upgrade tool, its window
The window of stbupgrade on Qt Widgets, with a desktop entry: the same
upgrades and database transfers as the command line, with two progress bars,
a banner, a log and a status bar that keeps the last result.")
set(CPACK_COMPONENT_WINDOW_DEPENDS cli)
include(CPack)
