# The Debian package: `cpack -G DEB` in the build tree makes brelvane_VERSION_ARCH.deb from
# what cmake/install.cmake installs, under /usr. Its libraries are found by dpkg-shlibdeps
# from the programs themselves, so the package asks for exactly the Qt, C++ and C libraries
# that this build links, at the versions it was built against.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${BRELVANE_AUTHOR_NAME})
set(CPACK_PACKAGE_CONTACT ${BRELVANE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "corrected QT interval of the ECG and file of the patients' exams")
if(TARGET brelvane-report)
  set(_brelvane_tools "brelvane-table (create,
list, import, check and rebuild the exam table), brelvane-qtc (the values of
one exam) and brelvane-report (either report saved as a file of any kind).")
else()
  set(_brelvane_tools "brelvane-table (create,
list, import, check and rebuild the exam table) and brelvane-qtc (the values
of one exam).")
endif()
# CPack puts the summary first and indents the lines itself; an empty line parts paragraphs.
# Lines stay within the 80 columns that dpkg shows.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "BRELVANE is a desktop program for physicians, with a French user interface.
It computes the RR interval and the corrected QT interval (QTc) of an
electrocardiogram by six formulas (Bazett, Fridericia, Hodges, Rautaharju,
Sagie, Tabo), truncated to the millisecond, and classifies the QT interval as
short, normal or long.

The exams are kept in a dBase IV table with its production index, which other
dBase programs on other workstations can share. The package also holds the
command-line tools ${_brelvane_tools}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the linker does not show: the reports are laid out with the metrics of Liberation Sans,
# and the windows' own text needs a sans-serif face, which fontconfig finds in DejaVu (with only
# Liberation installed, it gives a fixed-width face). Qt's own menus and dialogs speak French
# through the distribution's Qt translations.
if(TARGET brelvane)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, fonts-dejavu-core, qt6-translations-l10n")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
