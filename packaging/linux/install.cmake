# Installing on Linux: the program, its menu entry, its icon in the hicolor theme and its
# AppStream metadata in their XDG places; CPack makes a .deb of the same.
include(GNUInstallDirs)

install(TARGETS brimvale-uploader RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The window's module, where the program looks for it (shell/gtk/window_module.h).
if(TARGET brimvale-window)
  install(TARGETS brimvale-window LIBRARY DESTINATION lib/brimvale-uploader)
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/com.brimvale.uploader.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/com.brimvale.uploader.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/app/icons/app/brimvale-uploader-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME brimvale-uploader.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brimvale-uploader)
set(CPACK_PACKAGE_VENDOR Brimvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Upload galleries to Brimvale from your computer")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Drop a finished shoot on the window and every photo goes into a gallery of your Brimvale\n"
  "studio, with a web rendition and a thumbnail made on this computer. Uploads go on in the\n"
  "background from the notification area and survive restarts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brimvale <support@brimvale.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The libraries the program links, found by dpkg-shlibdeps; the programs it runs, by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
# The token's key lives in the Secret Service.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
include(CPack)
