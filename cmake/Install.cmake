# Installing the program and packaging it for Debian.
#
#   <prefix>/bin/norvik                              the program
#   <prefix>/share/norvik/program/                   template of the program folder,
#                                                    laid out per user at the first start
#   <prefix>/share/applications/norvik.desktop       the menu entry
#   <prefix>/share/icons/hicolor/<n>x<n>/apps/norvik.png
#
# The installed program keeps the user's files in $XDG_DATA_HOME/Norvik
# (see src/core/startfolder.h).
include(GNUInstallDirs)

install(TARGETS norvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/program/ DESTINATION ${CMAKE_INSTALL_DATADIR}/norvik/program)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/norvik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${NORVIK_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvik)
set(CPACK_PACKAGE_VENDOR "Norvik")
set(CPACK_PACKAGE_CONTACT "Norvik developers <norvik@example.jp>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Japanese e-mail client for one POP3 account")
set(CPACK_PACKAGE_DESCRIPTION "Fetches mail over POP3 (plain login or APOP), extracts attachments into a
folder, keeps every message in a local file of fixed-length records and
sends new mail and replies over SMTP, with an address book, held mail and
an emoticon palette. Its files are kept in cp932 (Shift_JIS), so data
folders of the Windows edition keep working.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY norvik)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links (Qt, GMime, QtKeychain, OpenSSL, SQLite, ...) are
# found by dpkg-shlibdeps; what it loads at run time is named here: Qt's
# TLS backend needs OpenSSL, the windows are drawn with the IPA fonts, Qt's
# own dialogs and buttons speak Japanese with Qt's translations, attachments
# and the attachment folder open through xdg-open (xdg-utils).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3, fonts-ipafont-gothic, qt6-translations-l10n, xdg-utils")
# Without a Secret Service the password is kept only while the program runs.
# Japanese is typed through an input method: Qt brings the ibus plug-in
# itself, fcitx5 needs its Qt 6 plug-in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, fcitx5-frontend-qt6")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fonts-ipafont-mincho")
include(CPack)
