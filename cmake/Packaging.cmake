# What `cmake --install` puts where, and the Debian package `cpack -G DEB` makes of it.
#
# The data folder keeps this tree's layout (hardware/, mappings/, the emulator's folder, the
# stand-in's page, scripts/run-lab.command), so an installed program finds it as it finds a
# repository: see RepoPaths::installedDataFolder. The app's own helpers go to libexec/ostrel/,
# where it finds them from its own folder: see detachedLauncherBeside.

set(OSTREL_USER_PROGRAMS
    ostrel
    ostrel-bridge ostrel-learn ostrel-midi ostrel-replay ostrel-virtual-touch
    ostrel-emulator)
set(OSTREL_HELPER_PROGRAMS ostrel-detach)
set(OSTREL_INSTALLED_PROGRAMS ${OSTREL_USER_PROGRAMS} ${OSTREL_HELPER_PROGRAMS})
install(TARGETS ${OSTREL_USER_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${OSTREL_HELPER_PROGRAMS} RUNTIME DESTINATION ${OSTREL_HELPERS_INSTALL_DIR})

install(FILES hardware/touch-profile.json hardware/README.md
    DESTINATION ${OSTREL_DATA_INSTALL_DIR}/hardware)
install(FILES mappings/default.json DESTINATION ${OSTREL_DATA_INSTALL_DIR}/mappings)
install(FILES vendor/revovoz-evi-vavado/panel/controls.json
    DESTINATION ${OSTREL_DATA_INSTALL_DIR}/vendor/revovoz-evi-vavado/panel)
install(PROGRAMS vendor/revovoz-evi-vavado/lab.py
    DESTINATION ${OSTREL_DATA_INSTALL_DIR}/vendor/revovoz-evi-vavado)
install(PROGRAMS scripts/run-lab.command DESTINATION ${OSTREL_DATA_INSTALL_DIR}/scripts)
install(DIRECTORY sim/emulator/page/ DESTINATION ${OSTREL_DATA_INSTALL_DIR}/sim/emulator/page)
install(FILES tools/samples/session.replay DESTINATION ${OSTREL_DATA_INSTALL_DIR}/tools/samples)

install(FILES app/desktop/${OSTREL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES app/desktop/${OSTREL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES app/desktop/ostrel.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# One version, the project's: the changelog's newest entry and the metainfo's newest release name
# it, or the build stops before a release goes out saying two things. `pattern` matches the
# newest release's version first, as its group 1.
function(ostrel_require_newest_release file pattern)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} text)
    if(NOT text MATCHES "${pattern}" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
        message(FATAL_ERROR "${file}: its newest release is '${CMAKE_MATCH_1}', not this "
            "version, ${PROJECT_VERSION}: give ${PROJECT_VERSION} an entry there")
    endif()
endfunction()
ostrel_require_newest_release(packaging/changelog "^ostrel \\(([^)]+)\\)")
ostrel_require_newest_release(app/desktop/${OSTREL_APP_ID}.metainfo.xml
    "<release version=\"([^\"]+)\"")

# A manual page for each program users run, made by help2man from the program's own --help and
# a hand-written part (packaging/man/<program>.h2m: what it does, exit status, files,
# environment, examples), and the changelog, both compressed as Debian wants them (gzip -9,
# without a timestamp). The programs run from their build folder, called by their bare names as
# a user would; the app's --help needs no window, so it runs on Qt's offscreen platform.
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)
set(documents_folder "${PROJECT_BINARY_DIR}/packaging")
set(documents "${documents_folder}/changelog.gz")
add_custom_command(OUTPUT "${documents_folder}/changelog.gz"
    COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/packaging/changelog"
        "${documents_folder}/changelog"
    COMMAND ${GZIP} -9nf "${documents_folder}/changelog"
    DEPENDS packaging/changelog
    VERBATIM)
foreach(program IN LISTS OSTREL_USER_PROGRAMS)
    set(page "${documents_folder}/man/${program}.1")
    add_custom_command(OUTPUT "${page}.gz"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${documents_folder}/man"
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            "PATH=$<TARGET_FILE_DIR:${program}>:/usr/bin:/bin"
            ${HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
            "--include=${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m"
            "--output=${page}" ${program}
        COMMAND ${GZIP} -9nf "${page}"
        DEPENDS ${program} packaging/man/${program}.h2m
        COMMENT "Writing the manual page of ${program}"
        VERBATIM)
    list(APPEND documents "${page}.gz")
    install(FILES "${page}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(ostrel_documents ALL DEPENDS ${documents})
# Everything `cmake --install` puts in place, built without the tests and benchmarks.
add_custom_target(ostrel_installed)
add_dependencies(ostrel_installed ${OSTREL_INSTALLED_PROGRAMS} ostrel_documents)
# Debian's place for them is named after the package.
install(FILES "${documents_folder}/changelog.gz" packaging/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrel)

set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_CONTACT "Ostrel maintainers <maintainers@users.noreply.c-seed-95fdafec.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 80 characters, as Debian's tools show them; CPack indents each by one space.
set(CPACK_PACKAGE_DESCRIPTION [=[
Ostrel turns an Akai MPC Touch into the control surface of an emulated MPC
Sample running as a separate program on the same machine: it shows the
emulator's page on the Touch's display, translates pads, knobs, the data
wheel and buttons into the emulator's panel, mirrors its lights and pad
colours back onto the Touch, and plays its audio.

It comes with a stand-in for the emulator and a virtual MPC Touch, so it can
be played without either.]=])
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The libraries the programs link come from dpkg-shlibdeps; what they run comes from here: the
# emulator's folder is started with python3 in a terminal, and ALSA's plugins carry the PortAudio
# player to PulseAudio or PipeWire. PipeWire's PulseAudio service comes first: it is what a Debian
# 12 desktop runs, and apt takes the first of alternatives where none is installed. JACK is for
# those who route their sound through it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, xterm | x-terminal-emulator")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2-plugins, pipewire-pulse | pulseaudio")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")
include(CPack)
