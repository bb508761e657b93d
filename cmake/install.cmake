# What `cmake --install` puts under the prefix: the programs in bin/, the help pages beside
# them in share/brelvane/help (where the program looks for them from its own folder), and what
# a desktop needs to offer the program: its menu entry, its icon in the hicolor theme, its
# AppStream metainfo; the man pages, and the copyright and changelog of the package.
#
# Included at the end of the top-level CMakeLists.txt, once every program's target exists: a
# program that this build does not make (no desktop program without Qt) is left out with its
# entry and its page.
include(GNUInstallDirs)

# The metainfo is named after its component id. The project owns no domain, so the id sits
# under the reserved .invalid one, as the about window's web site does.
set(BRELVANE_APPSTREAM_ID "invalid.brelvane.brelvane")

# Who answers for the program: the author and contact address that the about window names
# (BRELVANE_AUTHOR, BRELVANE_EMAIL, set by an installer), with their neutral defaults when the
# build has no desktop program.
if(DEFINED BRELVANE_AUTHOR AND DEFINED BRELVANE_EMAIL)
  set(BRELVANE_AUTHOR_NAME "${BRELVANE_AUTHOR}")
  set(BRELVANE_MAINTAINER "${BRELVANE_AUTHOR} <${BRELVANE_EMAIL}>")
else()
  set(BRELVANE_AUTHOR_NAME "l'équipe BRELVANE")
  set(BRELVANE_MAINTAINER "l'équipe BRELVANE <contact@brelvane.invalid>")
endif()
if(DEFINED BRELVANE_LEGAL_NOTICE)
  set(BRELVANE_NOTICE "${BRELVANE_LEGAL_NOTICE}")
else()
  set(BRELVANE_NOTICE "Aide au calcul ; ne remplace pas l'avis du médecin")
endif()

# Directories made by the installation are world-readable whatever the umask of whoever
# builds the package.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(_brelvane_programs)
foreach(_program brelvane brelvane-table brelvane-qtc brelvane-report)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND _brelvane_programs ${_program})
  endif()
endforeach()

# Man pages: carry the version, and are stored compressed, as Debian keeps them.
find_program(BRELVANE_GZIP gzip REQUIRED)
set(_brelvane_man_pages)
foreach(_program IN LISTS _brelvane_programs)
  set(_page ${PROJECT_SOURCE_DIR}/man/${_program}.1)
  if(NOT EXISTS ${_page})
    message(WARNING "${_program} has no man page (man/${_program}.1)")
    continue()
  endif()
  configure_file(${_page} ${PROJECT_BINARY_DIR}/man/${_program}.1 @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/man/${_program}.1.gz
    COMMAND ${BRELVANE_GZIP} -9 -n -c ${PROJECT_BINARY_DIR}/man/${_program}.1
            > ${PROJECT_BINARY_DIR}/man/${_program}.1.gz
    DEPENDS ${PROJECT_BINARY_DIR}/man/${_program}.1
    VERBATIM)
  list(APPEND _brelvane_man_pages ${PROJECT_BINARY_DIR}/man/${_program}.1.gz)
endforeach()
if(_brelvane_man_pages)
  add_custom_target(brelvane_man_pages ALL DEPENDS ${_brelvane_man_pages})
  install(FILES ${_brelvane_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The copyright and the changes, where Debian keeps them for every package.
configure_file(${PROJECT_SOURCE_DIR}/data/copyright.in ${PROJECT_BINARY_DIR}/doc/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/data/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
  COMMAND ${BRELVANE_GZIP} -9 -n -c ${PROJECT_BINARY_DIR}/doc/changelog
          > ${PROJECT_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(brelvane_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET brelvane)
  install(FILES ${PROJECT_SOURCE_DIR}/data/brelvane.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/data/brelvane.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
          RENAME ${BRELVANE_APPSTREAM_ID}.metainfo.xml)
  file(GLOB _brelvane_icon_sizes LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/data/icons
       ${PROJECT_SOURCE_DIR}/data/icons/[0-9]*x[0-9]*)
  foreach(_size IN LISTS _brelvane_icon_sizes)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/data/icons/${_size})
      continue()
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/data/icons/${_size}/brelvane.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/data/icons/brelvane.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  if(EXISTS ${PROJECT_SOURCE_DIR}/help)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/help/ DESTINATION ${CMAKE_INSTALL_DATADIR}/brelvane/help
            PATTERN CMakeLists.txt EXCLUDE)
  endif()
endif()
