/*
 * Runs work on threads with a chosen stack size and on plain new threads, then checks the clock's
 * sleep, monotonic time and Unix time.
 */
#include "piattaforma/windows/thread_windows.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "piattaforma/windows/orologio_windows.h"

namespace qoz::piattaforma::os_windows {
namespace {

// Returns n after n + 1 nested frames of at least 1 KiB each. Reading the volatile buffer after
// the inner call keeps every frame alive until that call returns.
int profondita(int n) {
  volatile char riempi[1024];
  riempi[0] = static_cast<char>(n);
  return n == 0 ? riempi[0] : profondita(n - 1) + 1 + riempi[0] * 0;
}

TEST(PilaWindows, LavoroConPilaGrandeEdEccezione) {
  int risultato = 0;
  // A depth of 8000 needs about 8 MiB, more than the usual 1 MiB stack but within the 16 MiB asked
  // for.
  ASSERT_TRUE(esegui_con_pila(16u << 20, [&] { risultato = profondita(8000); }));
  EXPECT_EQ(risultato, 8000);
  // An exception inside the work must come back as an error value and not end the process.
  const auto anomalo = esegui_con_pila(1u << 20, [] { throw std::runtime_error("x"); });
  ASSERT_FALSE(anomalo);
  EXPECT_EQ(anomalo.error(), "il lavoro è terminato in modo anomalo");
}

TEST(ThreadWindows, LavoroEseguitoSulNuovoThread) {
  std::promise<std::thread::id> id;
  ThreadWindows t;
  ASSERT_TRUE(
      t.avvia("qoz-prova-con-un-nome-lungo", [&] { id.set_value(std::this_thread::get_id()); }));
  EXPECT_TRUE(id.get_future().get() != std::this_thread::get_id());
}

TEST(OrologioWindows, OreDiSistemaEMonotono) {
  OrologioWindows o;
  const auto prima = o.adesso();
  o.dormi(std::chrono::milliseconds(5));
  EXPECT_GE(o.adesso() - prima, std::chrono::milliseconds(5));
  const auto ms = o.ms_unix();
  EXPECT_GT(ms, 1'600'000'000'000);  // after 2020
}

}  // namespace
}  // namespace qoz::piattaforma::os_windows
