# The Debian package: cpack -G DEB in a configured build makes
# trelk-check_<version>-<release>_<arch>.deb from the install rules.

set(TRELK_DEB_RELEASE 1 CACHE STRING "Debian revision of the package")
set(TRELK_DEB_MAINTAINER "trelk-check maintainers <trelk-check@example.com>"
    CACHE STRING "Maintainer field of the package")

set(CPACK_GENERATOR DEB)
# One package per install component: trelk-check (main) and, with the
# Python module, python3-trelk, from the same build.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL main)
set(CPACK_DEBIAN_MAIN_PACKAGE_NAME trelk-check)
if(TRELK_WITH_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-trelk)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # Built for Debian 12's python3 (3.11): the module's file name says so.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.11~), python3 (<< 3.12)")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-pytest")
  if(TRELK_WITH_LINE)
    # --trelk-broker loads the broker's client library when it connects.
    string(APPEND CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS ", libmosquitto1")
  endif()
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"digital I/O unit on a serial line from Python and pytest
The module trelk drives the unit over trelk-check's own link: the
exclusive open with its reasons, reopening by itself, the silence rule and
the microsecond record of every input edge; waits on the inputs, timed
pulses, loopback self-tests with their response times.
.
Its pytest plugin runs end-of-line checks once per unit, puts each unit's
identity into the JUnit report and attaches the unit's record to a failed
test.")
endif()
set(CPACK_PACKAGE_NAME trelk-check)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TRELK_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Directories the package makes are 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TRELK_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TRELK_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries from the binaries themselves; the window's Japanese texts need
# the gothic font, which no binary names, and the line of benches the
# broker's client library, which the programs load only when they connect
# (line/BrokerLibrary.h), so no binary names it either.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser: the maintainer scripts make serve's system user.
set(CPACK_DEBIAN_MAIN_PACKAGE_DEPENDS "fonts-ipafont-gothic, adduser")
if(TRELK_WITH_LINE)
  string(APPEND CPACK_DEBIAN_MAIN_PACKAGE_DEPENDS ", libmosquitto1")
endif()
# serve's service user, made at configure; systemd told of the unit file;
# serve's options file kept as the administrator changed it.
set(CPACK_DEBIAN_MAIN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/deb/conffiles
    ${CMAKE_CURRENT_LIST_DIR}/deb/postinst
    ${CMAKE_CURRENT_LIST_DIR}/deb/prerm
    ${CMAKE_CURRENT_LIST_DIR}/deb/postrm)
# Each package's synopsis, then its long text (CPack indents it). The
# summary stays empty: CPack would put that one synopsis before every
# package's text.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_MAIN_DESCRIPTION
"bench check of a digital I/O unit on a serial line
trelk-check is the window in which an operator checks a digital
input/output unit (8 inputs, 8 outputs, or 4 of each) attached over a
serial line: it shows whether the line works, shows the unit's inputs as
lamps and switches its outputs when the operator clicks their lamps.
.
trelk-io reaches the same unit from the command line, for scripts and
end-of-line checks on a loopback harness. trelk-unit-sim plays the unit
on a pseudo-terminal for trying the tools without hardware.
.
For a line of benches, trelk-io serve puts each bench's units on an MQTT
broker (a systemd service, trelk-io-serve); the line page, served by the
broker's websockets listener, shows every bench and unit in a browser.")

include(CPack)
