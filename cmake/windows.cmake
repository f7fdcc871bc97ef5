# The Windows build, cross-compiled with cmake/mingw-w64.cmake: the agent's logic, the Windows
# adapters and the tests that run under Wine (scripts/windows.sh). The window shell (WebView2)
# is not built.

# The embedding tool runs on the build machine: QOZ_INCORPORA names a native build of it.
set(QOZ_INCORPORA "" CACHE FILEPATH "Native qoz_incorpora to run while cross-building")
if(NOT EXISTS "${QOZ_INCORPORA}")
  message(FATAL_ERROR "QOZ_INCORPORA must name a native qoz_incorpora (scripts/windows.sh builds one)")
endif()
include(cmake/incorpora.cmake)

# The Windows adapters.
qoz_libreria(qoz_windows src/piattaforma/windows)
qoz_collega(qoz_windows qoz_porte shell32 ole32 uuid crypt32 bcrypt advapi32 ws2_32 winhttp)

if(NOT QOZ_TEST)
  return()
endif()

qoz_libreria(qoz_finti ${PROJECT_SOURCE_DIR}/tests/finti)
qoz_collega(qoz_finti qoz_porte)
target_include_directories(qoz_finti INTERFACE ${PROJECT_SOURCE_DIR}/tests/finti)

file(READ ${PROJECT_SOURCE_DIR}/tests/chiavi/rilasci-test.pub QOZ_CHIAVE_PROVA)
qoz_libreria_chiave(qoz_chiave_prova "${QOZ_CHIAVE_PROVA}")

function(qoz_test_windows nome)
  set(sorgenti)
  foreach(cartella IN LISTS ARGN)
    if(IS_DIRECTORY ${cartella})
      file(GLOB trovati CONFIGURE_DEPENDS ${cartella}/*.cpp)
      list(APPEND sorgenti ${trovati})
    endif()
  endforeach()
  if(NOT sorgenti)
    return()
  endif()
  add_executable(${nome} ${sorgenti})
  target_compile_options(${nome} PRIVATE ${QOZ_AVVISI})
  set(${nome}_sorgenti ${sorgenti} PARENT_SCOPE)
endfunction()

# The agent's logic through the fakes, as on Linux.
qoz_test_windows(qoz_test_unit ${PROJECT_SOURCE_DIR}/tests/unit)
target_link_libraries(qoz_test_unit PRIVATE qoz_agente qoz_finti qoz_chiave_prova GTest::gtest
                      GTest::gmock GTest::gtest_main)

# The Windows adapters, and the contract tests they share with the Linux ones.
qoz_test_windows(qoz_test_windows ${PROJECT_SOURCE_DIR}/tests/windows
                 ${PROJECT_SOURCE_DIR}/tests/contratto)
if(TARGET qoz_test_windows)
  target_link_libraries(qoz_test_windows PRIVATE qoz_agente qoz_windows qoz_finti
                        qoz_chiave_prova GTest::gtest GTest::gmock GTest::gtest_main shell32 ws2_32)
  target_include_directories(qoz_test_windows PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # The stand-in installer that records its arguments, built beside the test program.
  add_executable(qoz_argv_prova ${PROJECT_SOURCE_DIR}/tests/windows/argv/argv.cpp)
  target_compile_options(qoz_argv_prova PRIVATE ${QOZ_AVVISI})
  target_link_libraries(qoz_argv_prova PRIVATE shell32)
  add_dependencies(qoz_test_windows qoz_argv_prova)
endif()
