# Installation and Debian packages: each of the three programs with its desktop entry, icon and
# AppStream metainfo, and the printer simulator, each in its own package.
#   cmake --install BUILD_DIR --prefix /usr
#   cpack --preset package          (or: cd BUILD_DIR && cpack -G DEB)

include(GNUInstallDirs)

set(BRENVO_PACKAGE_CONTACT "Brenvo maintainers <maintainers@brenvo.invalid>" CACHE STRING
  "Maintainer named in the Debian packages")

# A release date is the day the packages were made; SOURCE_DATE_EPOCH pins it for a rebuild.
string(TIMESTAMP release_date "%Y-%m-%d" UTC)

# Program, component, desktop id, what it is called in the menu, which printers it updates, any
# further paragraph of its description, and the image slots that it carries.
set(program_le_he brenvo-le-he)
set(program_lp brenvo-lp)
set(program_eth_e brenvo-eth-e)
set(id_le_he org.brenvo.BrenvoLeHe)
set(id_lp org.brenvo.BrenvoLP)
set(id_eth_e org.brenvo.BrenvoEthE)
set(printers_le_he "KQ330 L-e/H-e")
set(printers_lp "KQ330 LP")
set(printers_eth_e "KQ330 ETH/ETH-e")
set(more_le_he "    <p>Também converte as impressoras L, M e H mais antigas para o modelo L-e/H-e.</p>")
set(more_lp "")
set(more_eth_e "")
set(slots_le_he LE_HE_0 LE_HE_1)
set(slots_lp LP)
set(slots_eth_e ETH_E)

set(desktop_dir "${CMAKE_CURRENT_BINARY_DIR}/desktop")
set(metainfo_files "")
foreach(variant le_he lp eth_e)
  set(program ${program_${variant}})
  set(program_id ${id_${variant}})
  set(program_printers "${printers_${variant}}")
  set(program_name "Brenvo ${printers_${variant}}")
  set(program_summary "Atualiza o firmware das impressoras térmicas ${printers_${variant}}")
  set(program_more "${more_${variant}}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/program.desktop.in
    "${desktop_dir}/${program_id}.desktop" @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/program.metainfo.xml.in
    "${desktop_dir}/${program_id}.metainfo.xml" @ONLY)
  list(APPEND metainfo_files "${desktop_dir}/${program_id}.metainfo.xml")

  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${variant})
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
  set(description "${program_summary}\nSubstitui o firmware das impressoras térmicas de recibos ${printers_${variant}} pela\nlinha serial, com a imagem de firmware que o programa traz dentro de si.")
  foreach(slot IN LISTS slots_${variant})
    if(BRENVO_IMAGE_${slot}_FILE STREQUAL "")
      set(description "${description}\nESTA COMPILAÇÃO TRAZ IMAGENS DE TESTE (PLACEHOLDER), NÃO FIRMWARE:\nNUNCA USE ESTE PROGRAMA EM UMA IMPRESSORA.")
      break()
    endif()
  endforeach()
  set(CPACK_COMPONENT_${component}_DESCRIPTION "${description}")
endforeach()

install(TARGETS kq330-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
set(CPACK_DEBIAN_SIM_PACKAGE_NAME kq330-sim)
set(CPACK_COMPONENT_SIM_DESCRIPTION "Simulated KQ330 thermal printer behind an RFC 2217 server
Plays one KQ330 printer and its loader on 127.0.0.1 for tests, demos and training,
with scripted faults; every frame is logged with a millisecond timestamp.")

if(BRENVO_BUILD_TESTS)
  find_program(APPSTREAMCLI appstreamcli)
  if(APPSTREAMCLI)
    add_test(NAME packaging.metainfo_valid
      COMMAND ${APPSTREAMCLI} validate --no-net --explain ${metainfo_files})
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
