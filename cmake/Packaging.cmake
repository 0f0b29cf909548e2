# Installation and Debian packages: each of the three programs with its desktop entry, icon and
# AppStream metainfo, and the printer simulator, each in its own package.
#   cmake --install BUILD_DIR --prefix /usr
#   cpack --preset package          (or: cd BUILD_DIR && cpack -G DEB)

include(GNUInstallDirs)

set(BRENVO_PACKAGE_CONTACT "Brenvo maintainers <maintainers@brenvo.invalid>" CACHE STRING
  "Maintainer named in the Debian packages")

# Manual pages and changelogs ship compressed as Debian's policy asks, with gzip -9n: no name or
# time stamp inside, so that a rebuild of the same sources gives the same bytes.
find_program(GZIP gzip REQUIRED)
set(compressed_files "")
macro(brenvo_compress file)
  add_custom_command(OUTPUT "${file}.gz"
    COMMAND "${GZIP}" -9nkf "${file}"
    DEPENDS "${file}"
    COMMENT "Compressing ${file}"
    VERBATIM)
  list(APPEND compressed_files "${file}.gz")
endmacro()

# What every package carries in /usr/share/doc/PACKAGE: the machine-readable copyright file and
# the changelog. The changelog is written by hand; its newest entry must be this version's, so
# that a version raised without an entry stops here rather than in a package that lies.
set(doc_dir "${CMAKE_CURRENT_BINARY_DIR}/doc")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in "${doc_dir}/copyright" @ONLY)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^brenvo \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${changelog_top}\": its newest entry "
    "must be brenvo (${PROJECT_VERSION}), the version in CMakeLists.txt")
endif()
# A package whose version has no Debian revision is native, and its changelog is changelog.gz.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog "${doc_dir}/changelog" COPYONLY)
brenvo_compress("${doc_dir}/changelog")
function(brenvo_install_doc package component)
  install(FILES "${doc_dir}/copyright" "${doc_dir}/changelog.gz"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

# A program's manual page, from packaging/man/TEMPLATE, compressed and installed in COMPONENT;
# with tests, a test that checks it against the program's --help.
set(man_dir "${CMAKE_CURRENT_BINARY_DIR}/man")
find_program(GROFF groff)
function(brenvo_man_page program template component)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${template} "${man_dir}/${program}.1" @ONLY)
  install(FILES "${man_dir}/${program}.1.gz"
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  if(BRENVO_BUILD_TESTS)
    add_test(NAME packaging.manpage.${program}
      COMMAND ${CMAKE_COMMAND} -DPAGE=${man_dir}/${program}.1 -DPROGRAM=$<TARGET_FILE:${program}>
        -DGROFF=${GROFF} -P ${PROJECT_SOURCE_DIR}/cmake/CheckManPage.cmake)
    # It runs the program as a process, as the command line's process tests do, and with them
    # is left out of the sanitizer stages.
    set_tests_properties(packaging.manpage.${program} PROPERTIES LABELS cli)
  endif()
endfunction()

# A program's bash completion, from packaging/completion/SOURCE (a .in template gets the program's
# name), installed where bash-completion loads it on demand; with tests, a test that holds it to
# the program's --help and runs it in bash against a ports folder and devices of its own (further
# arguments go to that test).
set(completion_dir "${CMAKE_CURRENT_BINARY_DIR}/completion")
function(brenvo_completion program source component)
  if(source MATCHES "\\.in$")
    set(PROGRAM ${program})
    configure_file(${PROJECT_SOURCE_DIR}/packaging/completion/${source}
      "${completion_dir}/${program}" @ONLY)
  else()
    configure_file(${PROJECT_SOURCE_DIR}/packaging/completion/${source}
      "${completion_dir}/${program}" COPYONLY)
  endif()
  install(FILES "${completion_dir}/${program}"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT ${component})
  if(BRENVO_BUILD_TESTS)
    add_test(NAME packaging.completion.${program}
      COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/packaging/completion_test.py
        --completion "${completion_dir}/${program}" --program $<TARGET_FILE:${program}>
        --name ${program} ${ARGN})
    # Skipped where bash-completion is missing (scripts/install-deps.sh test installs it).
    set_tests_properties(packaging.completion.${program} PROPERTIES LABELS cli
      SKIP_RETURN_CODE 77)
  endif()
endfunction()

# The linker keeps every compiler's .comment, which a stripped program has no use for; a
# package's programs go without it, as Debian's own tools make them.
function(brenvo_install_program program component)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  if(CMAKE_OBJCOPY)
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
      COMMAND_ERROR_IS_FATAL ANY)" COMPONENT ${component})
  endif()
endfunction()

# A release date is the day the packages were made; SOURCE_DATE_EPOCH pins it for a rebuild.
string(TIMESTAMP release_date "%Y-%m-%d" UTC)

# Program and component, which printers it updates, words its menu entry is found by, any
# further paragraph of its description, and the image slots that it carries; its desktop id is
# the program's own (apps/CMakeLists.txt).
set(program_le_he brenvo-le-he)
set(program_lp brenvo-lp)
set(program_eth_e brenvo-eth-e)
set(printers_le_he "KQ330 L-e/H-e")
set(printers_lp "KQ330 LP")
set(printers_eth_e "KQ330 ETH/ETH-e")
# The printers as a technician may type them, for the menu's search.
set(keywords_le_he "L-e;H-e")
set(keywords_lp "LP")
set(keywords_eth_e "ETH;ETH-e")
set(more_le_he "    <p>Também converte as impressoras L, M e H mais antigas para o modelo L-e/H-e.</p>")
set(more_lp "")
set(more_eth_e "")
set(slots_le_he LE_HE_0 LE_HE_1)
set(slots_lp LP)
set(slots_eth_e ETH_E)

set(desktop_dir "${CMAKE_CURRENT_BINARY_DIR}/desktop")
set(metainfo_files "")
set(desktop_files "")
foreach(variant le_he lp eth_e)
  set(program ${program_${variant}})
  get_target_property(program_id ${program} BRENVO_DESKTOP_ID)
  set(program_printers "${printers_${variant}}")
  set(program_name "Impressora ${printers_${variant}} – Brenvo")
  set(program_keywords "Elska;Tovira;impressora;firmware;térmica;serial;KQ330;${keywords_${variant}};Brenvo;${program};")
  set(program_summary "Atualiza o firmware das impressoras térmicas ${printers_${variant}}")
  set(program_more "${more_${variant}}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/program.desktop.in
    "${desktop_dir}/${program_id}.desktop" @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/program.metainfo.xml.in
    "${desktop_dir}/${program_id}.metainfo.xml" @ONLY)
  list(APPEND metainfo_files "${desktop_dir}/${program_id}.metainfo.xml")
  list(APPEND desktop_files "${desktop_dir}/${program_id}.desktop")

  brenvo_install_program(${program} ${variant})
  brenvo_install_doc(${program} ${variant})
  # The page's own names for what it is given.
  set(PROGRAM ${program})
  string(TOUPPER ${program} PROGRAM_UPPER)
  set(PRINTERS "${printers_${variant}}")
  brenvo_man_page(${program} program.1.in ${variant})
  brenvo_completion(${program} program.bash.in ${variant})
  install(FILES "${desktop_dir}/${program_id}.desktop"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ${variant})
  install(FILES "${desktop_dir}/${program_id}.metainfo.xml"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT ${variant})
  # Every package carries its own copy under its own name, so that the three install side by side.
  foreach(size IN LISTS BRENVO_ICON_SIZES)
    install(FILES "${BRENVO_ICON_DIR}/${size}.png"
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      RENAME ${program_id}.png COMPONENT ${variant})
  endforeach()

  string(TOUPPER ${variant} component)
  set(CPACK_DEBIAN_${component}_PACKAGE_NAME ${program})
  # The window's fonts are metric twins of those it was laid out with; Qt finds them through
  # fontconfig at run time, so no library link shows the need to dpkg-shlibdeps. The X11
  # platform plugin ships in libqt6gui6, which dpkg-shlibdeps does find.
  set(CPACK_DEBIAN_${component}_PACKAGE_DEPENDS "fonts-liberation")
  # The completion is only read by bash-completion; the program runs without it.
  set(CPACK_DEBIAN_${component}_PACKAGE_RECOMMENDS "bash-completion")
  set(description "${program_summary}\nSubstitui o firmware das impressoras térmicas de recibos ${printers_${variant}} pela\nlinha serial, com a imagem de firmware que o programa traz dentro de si.")
  foreach(slot IN LISTS slots_${variant})
    if(BRENVO_IMAGE_${slot}_FILE STREQUAL "")
      set(description "${description}\nESTA COMPILAÇÃO TRAZ IMAGENS DE TESTE (PLACEHOLDER), NÃO FIRMWARE:\nNUNCA USE ESTE PROGRAMA EM UMA IMPRESSORA.")
      break()
    endif()
  endforeach()
  set(CPACK_COMPONENT_${component}_DESCRIPTION "${description}")
endforeach()

brenvo_install_program(kq330-sim sim)
brenvo_install_doc(kq330-sim sim)
brenvo_man_page(kq330-sim kq330-sim.1.in sim)
brenvo_completion(kq330-sim kq330-sim.bash sim --speeds-from $<TARGET_FILE:brenvo-le-he>)
set(CPACK_DEBIAN_SIM_PACKAGE_NAME kq330-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_COMPONENT_SIM_DESCRIPTION "Simulated KQ330 thermal printer behind an RFC 2217 server
Plays one KQ330 printer and its loader on 127.0.0.1 for tests, demos and
training, with scripted faults; every frame is logged with a millisecond
timestamp.")

foreach(program ${program_le_he} ${program_lp} ${program_eth_e} kq330-sim)
  brenvo_compress("${man_dir}/${program}.1")
endforeach()
add_custom_target(brenvo_compressed_docs ALL DEPENDS ${compressed_files})

if(BRENVO_BUILD_TESTS)
  find_program(APPSTREAMCLI appstreamcli)
  if(APPSTREAMCLI)
    add_test(NAME packaging.metainfo_valid
      COMMAND ${APPSTREAMCLI} validate --no-net --explain ${metainfo_files})
  endif()
  # Any word from the validator, hints included, fails: a clean entry gets none.
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
  if(DESKTOP_FILE_VALIDATE)
    add_test(NAME packaging.desktop_valid COMMAND ${DESKTOP_FILE_VALIDATE} ${desktop_files})
    set_tests_properties(packaging.desktop_valid PROPERTIES FAIL_REGULAR_EXPRESSION ".")
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${BRENVO_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_COMPONENTS_ALL le_he lp eth_e sim)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
