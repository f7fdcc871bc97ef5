# The agent's Unicode tables (lower case, white space), generated from Debian's copy of the
# Unicode Character Database (unicode-data) by tools/unicode/tabelle_unicode.py.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QOZ_UCD /usr/share/unicode CACHE PATH "Folder of the Unicode Character Database")
set(qoz_file_ucd)
foreach(nome UnicodeData SpecialCasing PropList DerivedCoreProperties)
  if(NOT EXISTS ${QOZ_UCD}/${nome}.txt)
    message(FATAL_ERROR "${QOZ_UCD}/${nome}.txt is missing: install Debian's unicode-data")
  endif()
  list(APPEND qoz_file_ucd ${QOZ_UCD}/${nome}.txt)
endforeach()
set(qoz_tabelle_unicode ${CMAKE_BINARY_DIR}/generato/unicode_tabelle.inc)
add_custom_command(
  OUTPUT ${qoz_tabelle_unicode}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/unicode/tabelle_unicode.py ${QOZ_UCD}
          ${qoz_tabelle_unicode}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/unicode/tabelle_unicode.py ${qoz_file_ucd}
  COMMENT "Generating the Unicode tables"
  VERBATIM)
target_sources(qoz_agente PRIVATE ${qoz_tabelle_unicode})
