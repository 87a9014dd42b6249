# The Debian package of the station and its tools (scripts/package.sh builds it). Its
# dependencies come from the libraries the programs link (dpkg-shlibdeps), not from a list.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qn708-tool)
# Debian versions cannot hold "_": the build date follows a "+" instead (<version>+<date>).
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}+${QN708_VERSION_DATE}")
set(CPACK_PACKAGE_CONTACT "QN708 production tool developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "QN708 production station: programs firmware into many QN708 boards at once")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "The station window (qn708-tool, started from the desktop by qn708-station) programs\n"
    "firmware images into QN708 boards over USB serial adapters, one board per port, with\n"
    "mass production and per-port logs. qn708-flash runs the same programming job from the\n"
    "command line; qn708-bootsim and qn708-station-demo emulate boards for trying the tools\n"
    "without hardware. qn708-line, the server of a line of stations, stores every production\n"
    "record the stations publish through an MQTT broker in PostgreSQL. Version\n"
    "${QN708_VERSION_TEXT}.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's texts are Chinese. A font is no linked library, so it is the one relation named
# here; without it the window works but shows empty boxes for its texts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
# qn708-line talks to a broker and a database that may run on another machine: suggested, not
# required. Its client libraries (libmosquitto, libpq) are linked and so come as Depends.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mosquitto, postgresql")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
