# The embedded files: the page of ui/ (Brotli-compressed), config/shell.json and the pictures,
# written by the host tool qoz_incorpora into a generated source of the library
# qoz_incorporati, which the agent links. Any change to an input rebuilds it.

if(CMAKE_CROSSCOMPILING)
  # The tool must run here: a native build of it (cmake/windows.cmake).
  add_executable(qoz_incorpora IMPORTED)
  set_target_properties(qoz_incorpora PROPERTIES IMPORTED_LOCATION ${QOZ_INCORPORA})
else()
  add_executable(qoz_incorpora ${PROJECT_SOURCE_DIR}/tools/incorpora/incorpora.cpp)
  target_compile_options(qoz_incorpora PRIVATE ${QOZ_AVVISI})
  target_link_libraries(qoz_incorpora PRIVATE PkgConfig::BROTLI)
endif()

file(GLOB_RECURSE qoz_file_ui CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/ui
     ${PROJECT_SOURCE_DIR}/ui/*)
list(SORT qoz_file_ui)
set(qoz_argomenti_incorpora)
set(qoz_dipendenze_incorpora)
foreach(relativo IN LISTS qoz_file_ui)
  list(APPEND qoz_argomenti_incorpora --pagina /${relativo} ${PROJECT_SOURCE_DIR}/ui/${relativo})
  list(APPEND qoz_dipendenze_incorpora ${PROJECT_SOURCE_DIR}/ui/${relativo})
endforeach()
foreach(voce IN ITEMS "configurazione_shell=config/shell.json"
                      "icona_applicazione=icons/qoz-32.png"
                      "icona_tray=icons/tray.png"
                      "icona_tray_avviso=icons/tray-avviso.png")
  string(REPLACE "=" ";" parti ${voce})
  list(GET parti 0 funzione)
  list(GET parti 1 file)
  list(APPEND qoz_argomenti_incorpora --funzione ${funzione} ${PROJECT_SOURCE_DIR}/${file})
  list(APPEND qoz_dipendenze_incorpora ${PROJECT_SOURCE_DIR}/${file})
endforeach()

set(qoz_incorporati_cpp ${CMAKE_BINARY_DIR}/generato/incorporati.cpp)
add_custom_command(
  OUTPUT ${qoz_incorporati_cpp}
  COMMAND qoz_incorpora ${qoz_incorporati_cpp} ${qoz_argomenti_incorpora}
  DEPENDS qoz_incorpora ${qoz_dipendenze_incorpora}
  COMMENT "Embedding ui/, config/shell.json and icons/"
  VERBATIM)

add_library(qoz_incorporati STATIC ${qoz_incorporati_cpp})
target_compile_options(qoz_incorporati PRIVATE ${QOZ_AVVISI})
target_link_libraries(qoz_incorporati PUBLIC qoz_porte)
qoz_collega(qoz_agente qoz_incorporati)
