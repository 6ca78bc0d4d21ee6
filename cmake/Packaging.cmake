# What `cmake --install` puts under a prefix, and the Debian package CPack makes of it.
# Layout: bin/ the three programs; lib/tallyhollow/ the private ONNX Runtime library the
# application finds through its RUNPATH; share/ the desktop entry, icons, AppStream metadata and
# the licence notices. The application's own resources (QML, the voice-activity model, the
# notices it shows) are compiled into it, so the same build runs from the build folder and from
# the prefix.
# `cpack` installs what is built; it must not build every test and benchmark first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(TALLYHOLLOW_RELEASE_DATE 2026-12-18)
set(packagingSource ${CMAKE_SOURCE_DIR}/packaging)
set(packagingOutput ${CMAKE_BINARY_DIR}/packaging)

# The library's file under the name its users ask for (its SONAME); a shared library is not
# executable on Debian.
install(FILES ${ONNXRUNTIME_LIBRARY_DIR}/libonnxruntime.so
    DESTINATION ${TALLYHOLLOW_PRIVATE_LIBDIR}
    RENAME libonnxruntime.so.1
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The icon in every size the hicolor theme lists for applications, drawn from one SVG.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(iconName com.tallyhollow.Tallyhollow)
set(iconSource ${packagingSource}/${iconName}.svg)
set(iconOutputs)
foreach(size IN ITEMS 16 22 24 32 48 64 96 128 256 512)
    set(png ${packagingOutput}/icons/${size}x${size}/${iconName}.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${packagingOutput}/icons/${size}x${size}
        COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${iconSource}
        DEPENDS ${iconSource} VERBATIM)
    list(APPEND iconOutputs ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${iconSource} DESTINATION share/icons/hicolor/scalable/apps)

set(docsOutput ${packagingOutput}/doc)
set(noticesResource ${CMAKE_SOURCE_DIR}/app/MainApp/Sources/Inference/Resources/THIRD_PARTY_NOTICES.json)
add_custom_command(OUTPUT ${docsOutput}/copyright ${docsOutput}/THIRD_PARTY_NOTICES.gz ${docsOutput}/changelog.gz
    COMMAND ${packagingSource}/write-package-docs ${noticesResource} ${PROJECT_VERSION} ${TALLYHOLLOW_RELEASE_DATE}
        ${docsOutput}
    DEPENDS ${packagingSource}/write-package-docs ${noticesResource} VERBATIM)
set(manualOutputs)
foreach(program IN ITEMS Tallyhollow tallyhollow-mcp tallyhollow-log)
    set(manual ${packagingOutput}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${manual}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${packagingOutput}/man
        COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${packagingSource}/${program}.1 ${manual}
        DEPENDS ${packagingSource}/${program}.1 VERBATIM)
    list(APPEND manualOutputs ${manual})
endforeach()
install(FILES ${manualOutputs} DESTINATION share/man/man1)
add_custom_target(package_files ALL DEPENDS ${iconOutputs} ${manualOutputs} ${docsOutput}/copyright)
install(FILES ${docsOutput}/copyright ${docsOutput}/THIRD_PARTY_NOTICES.gz ${docsOutput}/changelog.gz
    DESTINATION share/doc/tallyhollow)
install(FILES ${packagingSource}/${iconName}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${packagingSource}/lintian-overrides DESTINATION share/lintian/overrides RENAME tallyhollow)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tallyhollow)
set(CPACK_PACKAGE_VENDOR "The Tallyhollow developers")
set(CPACK_PACKAGE_CONTACT "The Tallyhollow developers <developers@tallyhollow.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record, transcribe and summarise meetings on this computer")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tallyhollow records meetings and calls (the microphone and the call
application's sound), writes down what was said and who said it on this
computer, and summarises each meeting with a language model the user
picks: an OpenAI-compatible server, Codex or Claude Code. Recordings,
transcripts and summaries are kept in an encrypted vault.
.
The package also holds tallyhollow-mcp, which lets AI assistants read the
archive as MCP tools.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Libraries come from dpkg-shlibdeps; what it cannot see is loaded by name at run time: the QML
# modules, the display and image plugins, the media back end, and the programs it starts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CPACK_PACKAGING_INSTALL_PREFIX}/${TALLYHOLLOW_PRIVATE_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtqml, qml6-module-qtqml-workerscript, qml6-module-qtquick, qml6-module-qtquick-controls, \
qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-dialogs, \
qml6-module-qt-labs-folderlistmodel, qt6-qpa-plugins, libqt6svg6, zip, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, gnome-keyring, qt6-speech-speechd-plugin, speech-dispatcher")
include(CPack)
