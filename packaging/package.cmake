# The Debian packages (scripts/package.sh builds them): qn708-tool, the station and its tools
# for a station PC, and qn708-line, the line server for the plant's server (no Qt). Their
# dependencies come from the libraries the programs link (dpkg-shlibdeps), not from a list.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL station line)
# Debian versions cannot hold "_": the build date follows a "+" instead (<version>+<date>).
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}+${QN708_VERSION_DATE}")
set(CPACK_PACKAGE_CONTACT "QN708 production tool developers")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_STATION_PACKAGE_NAME qn708-tool)
set(CPACK_DEBIAN_STATION_PACKAGE_SECTION electronics)
string(CONCAT CPACK_COMPONENT_STATION_DESCRIPTION
    "QN708 production station: programs firmware into many QN708 boards at once\n"
    "The station window (qn708-tool, started from the desktop by qn708-station) programs\n"
    "firmware images into QN708 boards over USB serial adapters, one board per port, with\n"
    "mass production and per-port logs. qn708-flash runs the same programming job from the\n"
    "command line; qn708-bootsim and qn708-station-demo emulate boards for trying the tools\n"
    "without hardware. The line server, qn708-line, is a package of its own. Version\n"
    "${QN708_VERSION_TEXT}.")
# The window's texts are Chinese. A font is no linked library, so it is the one relation named
# here; without it the window works but shows empty boxes for its texts.
set(CPACK_DEBIAN_STATION_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_STATION_PACKAGE_SUGGESTS "qn708-line")

set(CPACK_DEBIAN_LINE_PACKAGE_NAME qn708-line)
set(CPACK_DEBIAN_LINE_PACKAGE_SECTION net)
string(CONCAT CPACK_COMPONENT_LINE_DESCRIPTION
    "QN708 line server: every station's production records in PostgreSQL\n"
    "qn708-line subscribes to the records, port states and board-index requests a line of\n"
    "QN708 stations publishes through an MQTT broker, stores every record exactly once in\n"
    "PostgreSQL and serves the supervisor's page. It runs as the system user qn708-line under\n"
    "a hardened systemd unit (qn708-line.service, or qn708-line@.service for several on one\n"
    "host), with its settings in /etc/qn708/line.conf and its secrets as systemd credentials.\n"
    "Version ${QN708_VERSION_TEXT}.")
# The broker and the database may run on other machines: recommended, not required.
set(CPACK_DEBIAN_LINE_PACKAGE_RECOMMENDS "mosquitto, postgresql")
set(CPACK_DEBIAN_LINE_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_LIST_DIR}/line/debian/postinst;${CMAKE_CURRENT_LIST_DIR}/line/debian/postrm;${CMAKE_CURRENT_LIST_DIR}/line/debian/conffiles")
set(CPACK_DEBIAN_LINE_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
