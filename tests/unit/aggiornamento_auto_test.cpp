/*
 * Checks which releases an automatic update picks: at most one per installed program, newer than
 * the installed version, and none for a program that already has a status. The choice reads the
 * inventory, the list of releases and the map of statuses, and leaves the last two as they were.
 * The inventory is set in the fake system before crea_app(), while releases and statuses are
 * written into the app afterwards. The last two tests start the background thread, once with
 * nothing to install and once with the start refused.
 */
#include "agente/aggiornamento_auto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ambiente_app.h"

namespace qoz {
namespace {

using piattaforma::VoceDisinstallazione;

Rilascio rilascio(std::string slug, std::string versione) {
  return {std::move(slug), std::move(versione), "https://x/rilasci/y", "ff", "Zg=="};
}

// The name fills two fields, and the publisher is the same for each entry, so a test that needs a
// foreign program changes it afterwards.
VoceDisinstallazione voce(std::string nome, std::string versione) {
  return {nome, "Corvanta", nome, versione};
}

std::vector<std::string> versioni(const std::vector<Rilascio>& r) {
  std::vector<std::string> v;
  for (const auto& x : r) v.push_back(x.slug + " " + x.versione);
  return v;
}

TEST(AggiornamentoAuto, UnRilascioPerProgramma) {
  const struct {
    const char* nome;
    std::vector<Rilascio> elenco;
    StatiAggiornamento stati;
    std::optional<std::string> atteso;  // the chosen version
  } casi[] = {
      {"il primo piu nuovo",
       {rilascio("abc", "1.1"), rilascio("abc", "1.3"), rilascio("abc", "1.4")},
       {},
       "1.3"},
      {"uguale", {rilascio("abc", "1.2"), rilascio("abc", "1.2.0")}, {}, std::nullopt},
      {"in corso", {rilascio("abc", "1.3")}, {{"abc", "in corso"}}, std::nullopt},
      {"fallito prima",
       {rilascio("abc", "1.3")},
       {{"abc", "scaricamento interrotto"}},
       std::nullopt},
      {"stato di un altro", {rilascio("abc", "1.3")}, {{"xyz", "in corso"}}, "1.3"},
      {"slug in maiuscolo", {rilascio("ABC", "1.3")}, {}, std::nullopt},
      {"elenco vuoto", {}, {}, std::nullopt},
  };
  // Against 1.2, the list 1.1, 1.3, 1.4 gives 1.3: the first newer release wins, not the highest.
  // 1.2.0 counts as equal to 1.2, a past failure blocks as much as a running update, and slugs are
  // compared with their case.
  const ProgrammaInstallato abc{"abc", "Abc", "1.2"};
  for (const auto& c : casi) {
    const auto r = rilascio_da_installare(c.elenco, c.stati, abc);
    EXPECT_EQ(r ? std::optional(r->versione) : std::nullopt, c.atteso) << c.nome;
  }
}

TEST(AggiornamentoAuto, IlProprioRilascioPerUltimo) {
  test::AmbienteApp amb;
  // Inventory order is by name in byte order: QOZ Account, Zeta, omega, vecchio (not newer);
  // Altro has another publisher.
  amb.f.sistema.voci =
      std::vector{voce("omega", "1.0"), voce("QOZ Account", "0.3.0"), voce("Zeta", "2.0"),
                  voce("vecchio", "5.0"), voce("Altro", "1.0")};
  // The last entry is Altro, whose release 9.0 would otherwise be newer than its 1.0.
  amb.f.sistema.voci->back().editore = "Qualcun altro";
  const Applicazione app = amb.crea_app();
  *app.app().rilasci.blocca() = {rilascio("qoz-account", "0.3.1"), rilascio("omega", "1.1"),
                                 rilascio("vecchio", "4.0"),       rilascio("zeta", "2.1"),
                                 rilascio("altro", "9.0"),         rilascio("zeta", "3.0")};
  // Byte order puts capitals first, so Zeta precedes omega, and qoz-account moves from first to
  // last. Zeta gets 2.1 because it is listed before 3.0.
  EXPECT_EQ(versioni(rilasci_da_installare(app)),
            (std::vector<std::string>{"zeta 2.1", "omega 1.1", "qoz-account 0.3.1"}));
  // The choice changes nothing.
  EXPECT_TRUE(app.app().stati.blocca()->empty());
  EXPECT_EQ(app.app().rilasci.blocca()->size(), 6u);
}

TEST(AggiornamentoAuto, ProgrammiConUnoStatoEsclusi) {
  test::AmbienteApp amb;
  amb.f.sistema.voci = std::vector{voce("Abc", "1.0"), voce("Def", "1.0"), voce("Ghi", "1.0")};
  const Applicazione app = amb.crea_app();
  *app.app().rilasci.blocca() = {rilascio("abc", "2.0"), rilascio("def", "2.0"),
                                 rilascio("ghi", "2.0")};
  *app.app().stati.blocca() = {{"abc", "in corso"},
                               {"ghi", "firma non valida: aggiornamento rifiutato"}};
  // Both kinds of status exclude a program, the running update of abc and the refused one of ghi,
  // which leaves def.
  EXPECT_EQ(versioni(rilasci_da_installare(app)), (std::vector<std::string>{"def 2.0"}));
}

TEST(AggiornamentoAuto, SenzaNullaDaInstallareFinisceSubito) {
  test::AmbienteApp amb;
  amb.f.sistema.voci = std::vector{voce("Abc", "2.0")};
  const Applicazione app = amb.crea_app();
  *app.app().rilasci.blocca() = {rilascio("abc", "2.0")};
  ASSERT_TRUE(avvia_aggiornamento_automatico(app));
  // The thread has to end before its effects are read. The installed 2.0 equals the release, so it
  // sends no event and sets no status.
  ASSERT_TRUE(amb.f.thread.attendi_fine());
  EXPECT_EQ(amb.f.thread.nomi(), std::vector<std::string>{"qoz-aggiorna"});
  EXPECT_TRUE(amb.f.shell.eventi().empty());
  EXPECT_TRUE(app.app().stati.blocca()->empty());
}

TEST(AggiornamentoAuto, ThreadRifiutatoNonLasciaStato) {
  test::AmbienteApp amb;
  amb.f.sistema.voci = std::vector{voce("Abc", "1.0")};
  const Applicazione app = amb.crea_app();
  *app.app().rilasci.blocca() = {rilascio("abc", "2.0")};
  // A release is due here, so an early status would show up: none may remain when the thread that
  // would clear it never starts.
  amb.f.thread.rifiuta = true;
  EXPECT_FALSE(avvia_aggiornamento_automatico(app));
  EXPECT_TRUE(app.app().stati.blocca()->empty());
  EXPECT_TRUE(amb.f.shell.eventi().empty());
  EXPECT_TRUE(amb.f.thread.nomi().empty());
}

}  // namespace
}  // namespace qoz
