// The WinHTTP client under Wine against the development account server running natively;
// scripts/windows.sh starts it and names it in QOZ_SERVER_SVILUPPO.
#include <gtest/gtest.h>

#include "piattaforma/windows/http_winhttp.h"
#include "piattaforma/windows/sistema_windows.h"

namespace qoz::piattaforma::os_windows {
namespace {

TEST(HttpWinHttpServerSviluppo, RispostaDelServerConStatoECorpo) {
  const auto base = SistemaWindows().variabile("QOZ_SERVER_SVILUPPO");
  if (!base) GTEST_SKIP() << "QOZ_SERVER_SVILUPPO non impostata";
  ImpostazioniHttp imp;
  imp.user_agent = "QOZ-Account/prova";
  auto c = FabbricaHttpWinHttp().crea(imp);
  ASSERT_TRUE(c);
  auto r = (*c)->invia({"GET",
                        *base + "/api/v1/rilasci",
                        {{"Authorization", "Bearer sconosciuto"}, {"Accept", "application/json"}},
                        std::nullopt});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stato(), 401);
  EXPECT_EQ(r->leggi_corpo(), "{\"errore\":\"token sconosciuto\"}");
  // The body's byte limit on a real answer.
  auto corto = (*c)->invia({"GET", *base + "/api/v1/io", {}, std::nullopt});
  ASSERT_TRUE(corto);
  EXPECT_EQ(corto->leggi_corpo(4), "{\"er");
}

}  // namespace
}  // namespace qoz::piattaforma::os_windows
