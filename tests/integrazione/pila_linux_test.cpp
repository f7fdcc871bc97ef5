/*
 * Checks that work given to esegui_con_pila runs on another thread with at least the stack asked
 * for, and that an exception or an impossible stack size comes back as an error text.
 */
#include "piattaforma/linux/pila_linux.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <stdexcept>
#include <thread>

namespace qoz::piattaforma::os_linux {
namespace {

TEST(EseguiConPila, SuUnThreadConLaPilaChiesta) {
  constexpr std::size_t pila = 8 * 1024 * 1024;
  std::size_t misurata = 0;
  std::thread::id id;
  const auto esito = esegui_con_pila(pila, [&] {
    id = std::this_thread::get_id();
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &misurata);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(esito) << esito.error();
  EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_GE(misurata, pila);
}

TEST(EseguiConPila, EccezioneEPilaImpossibileSonoErrori) {
  const auto eccezione = esegui_con_pila(1024 * 1024, [] { throw std::runtime_error("no"); });
  ASSERT_FALSE(eccezione);
  EXPECT_EQ(eccezione.error(), "il lavoro è terminato in modo anomalo");

  bool eseguito = false;
  // One byte is below the smallest stack a thread may have, so creating the thread fails and the
  // work never runs.
  const auto piccola = esegui_con_pila(1, [&] { eseguito = true; });
  ASSERT_FALSE(piccola);
  EXPECT_EQ(piccola.error(), "Invalid argument (os error 22)");
  EXPECT_FALSE(eseguito);
}

}  // namespace
}  // namespace qoz::piattaforma::os_linux
