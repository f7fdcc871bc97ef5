// The automatic update pass against the development server: its order, a failure that does not
// stop it, and its race with a manual update of the same program.
#include "agente/aggiornamento_auto.h"

#include <latch>

#include "agente/installazione.h"
#include "ambiente_rilasci.h"

namespace qoz {
namespace {

using finti::Rotta;
using piattaforma::VoceDisinstallazione;

VoceDisinstallazione voce(std::string nome, std::string versione) {
  return {nome, "Corvanta", nome, versione};
}

class AggiornamentoAuto : public test::AmbienteRilasci {
 public:
  void SetUp() override {
    AmbienteRilasci::SetUp();
    sistema.imposta_variabile("QOZ_SENZA_INSTALLAZIONE", "");
  }
  // Publishes the releases and hands the server's list to App.rilasci.
  void elenco_dal_server() {
    std::vector<Rilascio> elenco;
    for (const auto& r : server.rilasci()) elenco.push_back(test::come_rilascio(r));
    *app().app().rilasci.blocca() = std::move(elenco);
  }
  std::vector<std::string> scaricati() const {
    std::vector<std::string> percorsi;
    for (const auto& r : server.richieste(Rotta::installatore)) percorsi.push_back(r.percorso);
    return percorsi;
  }
};

TEST_F(AggiornamentoAuto, IlProprioPerUltimoEUnFallimentoNonFermaIlPassaggio) {
  sistema.rimuovi_variabile("QOZ_SENZA_INSTALLAZIONE");
  sistema.voci =
      std::vector{voce("QOZ Account", "0.3.0"), voce("Zeta", "1.0"), voce("omega", "1.2")};
  server.pubblica_rilascio("qoz-account", "0.3.1", "proprio");
  server.pubblica_rilascio("omega", "1.1", "omega vecchio");
  server.pubblica_rilascio("zeta", "1.1", "zeta");
  server.pubblica_rilascio("omega", "1.3", "omega");
  server.pubblica_rilascio("omega", "1.4", "omega nuovo");
  elenco_dal_server();
  // Zeta, first in the order, fails its signature.
  app().app().rilasci.blocca()->at(2).firma = server.firma("zeta|1.1|altro");

  const auto durata = fino_in_fondo([&] { aggiornamento_automatico(app()); });
  EXPECT_EQ(scaricati(), (std::vector<std::string>{"/rilasci/omega-1.3-setup.exe",
                                                   "/rilasci/qoz-account-0.3.1-setup.exe"}));
  const auto avviati = sistema.installatori_avviati();
  ASSERT_EQ(avviati.size(), 2u);
  EXPECT_EQ(avviati[0].first.filename(), "omega-1.3-setup.exe");
  EXPECT_EQ(avviati[1].first.filename(), "qoz-account-0.3.1-setup.exe");
  EXPECT_GE(durata, std::chrono::seconds(24));
  EXPECT_EQ(*app().app().stati.blocca(),
            (StatiAggiornamento{{"zeta", std::string(TESTO_FIRMA_NON_VALIDA)}}));
  EXPECT_EQ(eventi_aggiornato(), 6u);

  // A later pass leaves the failed program out and finds the others up to date.
  sistema.voci =
      std::vector{voce("QOZ Account", "0.3.1"), voce("Zeta", "1.0"), voce("omega", "1.3")};
  server.dimentica_richieste();
  fino_in_fondo([&] { aggiornamento_automatico(app()); });
  EXPECT_EQ(scaricati(), std::vector<std::string>{"/rilasci/omega-1.4-setup.exe"});
}

TEST_F(AggiornamentoAuto, SulSuoThreadConUnNome) {
  sistema.voci = std::vector{voce("Abc", "1.0")};
  server.pubblica_rilascio("abc", "2.0", "abc");
  elenco_dal_server();
  ASSERT_TRUE(avvia_aggiornamento_automatico(app()));
  ASSERT_TRUE(orologio.attendi_dormienti(1));
  EXPECT_EQ(stato_di("abc"), "in corso");
  orologio.avanza(ATTESA_FINE_AGGIORNAMENTO);
  ASSERT_TRUE(thread.attendi_fine());
  EXPECT_EQ(thread.nomi(), std::vector<std::string>{"qoz-aggiorna"});
  EXPECT_EQ(stato_di("abc"), "(nessuno)");
  EXPECT_EQ(scaricati().size(), 1u);
}

// A manual update as the command takes a program up: nothing while it is "in corso",
// otherwise "in corso" set in one hold, then the installation.
void aggiornamento_manuale(const Applicazione& app, const Rilascio& r) {
  {
    auto stati = app.app().stati.blocca();
    const auto it = stati->find(r.slug);
    if (it != stati->end() && it->second == STATO_IN_CORSO) return;
    (*stati)[r.slug] = STATO_IN_CORSO;
  }
  installa_rilascio(app, r);
}

// Waits in real time, at most 10 s, for the condition.
bool attendi(const std::function<bool()>& condizione) {
  const auto fine = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condizione()) {
    if (std::chrono::steady_clock::now() > fine) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(AggiornamentoAuto, ConUnAggiornamentoManualeConcorrenza) {
  sistema.voci = std::vector{voce("Abc", "1.0")};
  const Rilascio r = test::come_rilascio(server.pubblica_rilascio("abc", "2.0", "abc"));
  elenco_dal_server();
  constexpr int kGiri = 20;
  for (int giro = 0; giro < kGiri; ++giro) {
    std::latch via(2);
    std::atomic<int> finiti{0};
    std::thread manuale([&] {
      via.arrive_and_wait();
      aggiornamento_manuale(app(), r);
      ++finiti;
    });
    std::thread passaggio([&] {
      via.arrive_and_wait();
      aggiornamento_automatico(app());
      ++finiti;
    });
    // The one that took the program up waits its 12 s; the other has given up by then.
    const bool uno_solo = attendi([&] { return finiti == 1 && orologio.dormienti() == 1; });
    orologio.avanza(ATTESA_FINE_AGGIORNAMENTO);
    if (!uno_solo) orologio.avanza(ATTESA_FINE_AGGIORNAMENTO);
    manuale.join();
    passaggio.join();
    ASSERT_TRUE(uno_solo) << giro;
    ASSERT_EQ(scaricati().size(), static_cast<std::size_t>(giro + 1)) << giro;
    ASSERT_EQ(stato_di("abc"), "(nessuno)");
  }
}

TEST_F(AggiornamentoAuto, UnManualeFallitoFaSaltareIlProgrammaScelto) {
  sistema.voci = std::vector{voce("Abc", "1.0"), voce("Def", "1.0")};
  server.pubblica_rilascio("abc", "2.0", "abc");
  server.pubblica_rilascio("def", "2.0", "def");
  elenco_dal_server();
  // While the pass waits after abc, a manual update of def fails; the pass then passes def over.
  std::thread passaggio([&] { aggiornamento_automatico(app()); });
  EXPECT_TRUE(orologio.attendi_dormienti(1));
  Rilascio guasto = app().app().rilasci.blocca()->at(1);
  guasto.firma.clear();
  aggiornamento_manuale(app(), guasto);
  orologio.avanza(ATTESA_FINE_AGGIORNAMENTO);
  passaggio.join();
  EXPECT_EQ(scaricati(), std::vector<std::string>{"/rilasci/abc-2.0-setup.exe"});
  EXPECT_EQ(stato_di("def"), TESTO_FIRMA_NON_VALIDA);
}

}  // namespace
}  // namespace qoz
