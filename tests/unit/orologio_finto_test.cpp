/*
 * Checks that a thread sleeping on OrologioFinto wakes once virtual time reaches its deadline,
 * without real waiting.
 */
#include "orologio_finto.h"

#include <gtest/gtest.h>

#include <thread>

namespace qoz::finti {
namespace {

using namespace std::chrono_literals;

TEST(OrologioFinto, UnSonnoFinisceQuandoIlTempoVirtualeArrivaAllaSuaFine) {
  OrologioFinto orologio;
  const auto inizio = orologio.adesso();
  const auto ms = orologio.ms_unix();
  std::atomic<bool> sveglio{false};
  std::thread t([&] {
    orologio.dormi(900s);
    sveglio = true;
  });
  // Advancing before the sleep is registered would start the 900 s from a later virtual time.
  ASSERT_TRUE(orologio.attendi_dormienti(1));
  orologio.avanza(899s);
  EXPECT_FALSE(sveglio.load());
  ASSERT_TRUE(orologio.avanza_al_prossimo_risveglio());
  t.join();
  EXPECT_TRUE(sveglio.load());
  EXPECT_EQ(orologio.adesso() - inizio, 900s);
  EXPECT_EQ(orologio.ms_unix() - ms, 900'000);
}

}  // namespace
}  // namespace qoz::finti
