/*
 * Checks how the state record and the token are kept on disk, with real files in a temporary
 * folder and a fake system that can refuse single operations. A record is turned into text,
 * written to stato.nuovo and renamed to stato.json; loading goes back through a strict parser and
 * falls back to the defaults whenever the text is refused. The token goes through the system's
 * protection before it is written, and reads as absent when it cannot be recovered. Helpers that
 * bypass the store plant raw bytes and compare what was really written. The last state tests run
 * readers and writers at the same time.
 */
#include "agente/archivio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "sistema_finto.h"

namespace qoz {
namespace {

namespace fs = std::filesystem;
using finti::CartellaTemporanea;
using finti::SistemaFinto;
using namespace std::string_literals;

// Opened in binary mode so that line ends and control bytes arrive unchanged. A file that cannot
// be opened gives an empty string, not an error.
std::string leggi(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes by length, so an embedded NUL reaches the file; one of the parser rows needs that. The
// folder must already exist, because the stream does not create it.
void scrivi(const fs::path& p, std::string_view testo) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(testo.data(), static_cast<std::streamsize>(testo.size()));
}

// A store in a temporary state folder given by QOZ_STATO.
class Archivio : public testing::Test {
 protected:
  // Sets the path without creating the "stato" folder. A test that saves first therefore also
  // depends on the store making it.
  Archivio() { sistema.imposta_variabile("QOZ_STATO", cartella().string()); }
  fs::path cartella() const { return tmp.percorso() / "stato"; }
  fs::path file(const char* nome) const { return cartella() / nome; }
  void scrivi_stato(std::string_view testo) {
    fs::create_directories(cartella());
    scrivi(file("stato.json"), testo);
  }

  CartellaTemporanea tmp;
  SistemaFinto sistema;
};

// The variable wins whenever it is set. A relative path is returned as it is, and an empty one
// stays empty instead of falling back to the known folder. With neither source the result is a
// relative path.
TEST(ArchivioCartella, DaVariabileOCartellaNota) {
  const struct {
    const char* nome;
    std::optional<std::string> qoz_stato;
    std::optional<fs::path> dati_locali;
    fs::path attesa;
  } casi[] = {
      {"assoluta", "/srv/qoz", fs::path("/home/u/.local/share"), "/srv/qoz"},
      {"relativa_invariata", "rel/stato", std::nullopt, "rel/stato"},
      {"vuota_e_la_cartella_di_lavoro", "", fs::path("/home/u/.local/share"), ""},
      {"cartella_nota", std::nullopt, fs::path("/home/u/.local/share"),
       "/home/u/.local/share/Corvanta/Account"},
      {"nessuna_cartella_nota", std::nullopt, std::nullopt, "Corvanta/Account"},
  };
  for (const auto& c : casi) {
    SCOPED_TRACE(c.nome);
    SistemaFinto sistema;
    // Set only when the row has a value, because an unset variable and an empty one lead to
    // different folders.
    if (c.qoz_stato) sistema.imposta_variabile("QOZ_STATO", *c.qoz_stato);
    sistema.dati_locali = c.dati_locali;
    EXPECT_EQ(cartella_stato(sistema), c.attesa);
  }
}

// Starts from the default record and applies one change, so a case names just the fields that
// differ.
Stato con(auto&& modifica) {
  Stato s;
  modifica(s);
  return s;
}

struct CasoLettura {
  const char* nome;
  std::string testo;
  bool valido;  // false: refused, so the defaults
  Stato atteso;
};
// gtest prints a parameter by its name, not as raw memory.
void PrintTo(const CasoLettura& c, std::ostream* os) { *os << c.nome; }

class ArchivioLettura : public Archivio, public testing::WithParamInterface<CasoLettura> {};

// Parses the text directly and then loads it through a file. Loading alone would not do: "{}" and
// a refused text both give the default record, and only the parser's result tells them apart.
TEST_P(ArchivioLettura, RecordInteroOPredefinito) {
  const auto& c = GetParam();
  const auto letto = stato_da_testo(c.testo);
  EXPECT_EQ(letto.has_value(), c.valido) << (letto ? "accettato" : letto.error());
  scrivi_stato(c.testo);
  EXPECT_EQ(carica_stato(sistema), c.valido ? c.atteso : Stato{});
}

// The bounds of a signed 64-bit integer. The rows accept 9223372036854775807 and refuse
// 9223372036854775808, one above it.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Casi, ArchivioLettura,
    testing::Values(
        CasoLettura{"oggetto_vuoto", "{}", true, Stato{}},
        CasoLettura{"solo_avvio_automatico", R"({"avvioAutomatico": false})", true,
                    con([](Stato& s) { s.avvioAutomatico = false; })},
        CasoLettura{"completo_in_altro_ordine",
                    R"({"aggiornaAuto":false,"email":"a@b.it","avvioAutomatico":false,
                        "avvisato":true,"problemaDalMs":-5,"problema":"connessione",
                        "ultimoContattoMs":1700000000000})",
                    true, con([](Stato& s) {
                      // The keys come in a different order from the one used for saving, and each
                      // field differs from its default, so a field dropped or swapped by the
                      // parser would show.
                      s.ultimoContattoMs = 1700000000000;
                      s.problema = Problema::connessione;
                      s.problemaDalMs = -5;
                      s.avvisato = true;
                      s.avvioAutomatico = false;
                      s.email = "a@b.it";
                      s.aggiornaAuto = false;
                    })},
        CasoLettura{"null_espliciti", R"({"ultimoContattoMs":null,"problema":null,
                        "problemaDalMs":null,"email":null})",
                    true, Stato{}},
        CasoLettura{"avvisato_null", R"({"avvisato": null})", false, {}},
        CasoLettura{"avvio_null", R"({"avvioAutomatico": null})", false, {}},
        CasoLettura{"booleano_come_numero", R"({"aggiornaAuto": 0})", false, {}},
        CasoLettura{"problema_maiuscolo", R"({"problema": "Server"})", false, {}},
        CasoLettura{"problema_sconosciuto", R"({"problema": "rete"})", false, {}},
        CasoLettura{"problema_numero", R"({"problema": 1})", false, {}},
        CasoLettura{"problema_oggetto", R"({"problema": {"account": null}})", true,
                    con([](Stato& s) { s.problema = Problema::account; })},
        CasoLettura{"problema_oggetto_vuoto", R"({"problema": {}})", false, {}},
        CasoLettura{"problema_oggetto_non_null", R"({"problema": {"account": 1}})", false, {}},
        CasoLettura{"problema_oggetto_due_membri",
                    R"({"problema": {"account": null, "server": null}})",
                    false,
                    {}},
        CasoLettura{
            "problema_oggetto_nome_errato", R"({"problema": {"Account": null}})", false, {}},
        CasoLettura{"intero_con_frazione", R"({"ultimoContattoMs": 1.5})", false, {}},
        CasoLettura{"intero_con_esponente", R"({"ultimoContattoMs": 1e3})", false, {}},
        CasoLettura{"intero_punto_zero", R"({"problemaDalMs": 1.0})", false, {}},
        CasoLettura{"intero_come_stringa", R"({"problemaDalMs": "5"})", false, {}},
        CasoLettura{"intero_massimo", R"({"ultimoContattoMs": 9223372036854775807})", true,
                    con([](Stato& s) { s.ultimoContattoMs = kMax; })},
        CasoLettura{"intero_minimo", R"({"problemaDalMs": -9223372036854775808})", true,
                    con([](Stato& s) { s.problemaDalMs = kMin; })},
        CasoLettura{
            "intero_oltre_il_massimo", R"({"ultimoContattoMs": 9223372036854775808})", false, {}},
        CasoLettura{"meno_zero", R"({"ultimoContattoMs": -0})", true,
                    con([](Stato& s) { s.ultimoContattoMs = 0; })},
        CasoLettura{"email_numero", R"({"email": 5})", false, {}},
        CasoLettura{"email_vuota", R"({"email": ""})", true, con([](Stato& s) { s.email = ""; })},
        CasoLettura{
            "chiave_ripetuta_stesso_valore", R"({"avvisato":true,"avvisato":true})", false, {}},
        CasoLettura{
            "chiave_escape_e_la_stessa", R"({"avvisato":true,"avvisat\u006f":true})", false, {}},
        CasoLettura{"altra_chiave_nidificata",
                    R"({"x":{"a":[1,{"b":null}],"c":1.5e9},"avvisato":true,"y":[[]]})", true,
                    con([](Stato& s) { s.avvisato = true; })},
        CasoLettura{"altra_chiave_ripetuta", R"({"x":1,"x":2,"avvisato":true})", true,
                    con([](Stato& s) { s.avvisato = true; })},
        CasoLettura{"chiave_con_maiuscola_saltata", R"({"Avvisato":true})", true, Stato{}},
        CasoLettura{"altro_valore_malformato", R"({"x":[1,,2],"avvisato":true})", false, {}},
        CasoLettura{"array_tre_elementi", R"([null, "account", 5])", true, con([](Stato& s) {
                      // The array form goes by position: null leaves `ultimoContattoMs` empty,
                      // "account" is the problem and 5 its start. The four fields not reached keep
                      // their defaults.
                      s.problema = Problema::account;
                      s.problemaDalMs = 5;
                    })},
        CasoLettura{"array_vuoto", "[]", true, Stato{}},
        CasoLettura{"array_sette_elementi", R"([1, {"server": null}, 2, true, false, "e", false])",
                    true, con([](Stato& s) {
                      // Seven elements fill the record in the order in which it is saved; an
                      // eighth is refused. The problem is given here as an object with one null
                      // member, which means the same as the plain name.
                      s.ultimoContattoMs = 1;
                      s.problema = Problema::server;
                      s.problemaDalMs = 2;
                      s.avvisato = true;
                      s.avvioAutomatico = false;
                      s.email = "e";
                      s.aggiornaAuto = false;
                    })},
        CasoLettura{"array_otto_elementi", "[null,null,null,false,true,null,true,null]", false, {}},
        CasoLettura{"array_con_null_su_booleano", "[null,null,null,null]", false, {}},
        CasoLettura{"spazi_json_intorno", " \r\n\t{\"avvisato\":true}\n\n ", true,
                    con([](Stato& s) { s.avvisato = true; })},
        CasoLettura{"testo_dopo", R"({"avvisato":true} x)", false, {}},
        CasoLettura{"secondo_oggetto_dopo", R"({"avvisato":true}{})", false, {}},
        CasoLettura{"nul_poi_testo", "{\"avvisato\":true}\0x"s, false, {}},
        CasoLettura{"bom", "\xEF\xBB\xBF{\"avvisato\":true}", false, {}},
        CasoLettura{"intero_enorme_in_un_membro_saltato",
                    "{\"altro\":" + std::string(310, '9') + ",\"avvisato\":true}", true,
                    con([](Stato& s) { s.avvisato = true; })},
        CasoLettura{"intero_enorme_dove_serve_un_intero",
                    "{\"ultimoContattoMs\":" + std::string(310, '9') + "}",
                    false,
                    {}},
        CasoLettura{"file_vuoto", "", false, {}}, CasoLettura{"non_oggetto", "true", false, {}},
        CasoLettura{"stringa", R"("avvisato")", false, {}},
        CasoLettura{"utf8_non_valido", "{\"email\":\"a\xFF\"}", false, {}},
        CasoLettura{"troncato", R"({"avvisato":true,"email":"a)", false, {}}),
    [](const auto& caso) { return std::string(caso.param.nome); });

TEST_F(Archivio, SenzaFileIPredefiniti) {
  const Stato s = carica_stato(sistema);
  EXPECT_EQ(s, Stato{});
  EXPECT_TRUE(s.avvioAutomatico);
  EXPECT_TRUE(s.aggiornaAuto);
  EXPECT_FALSE(s.avvisato);
  // The operands are optionals, so this tests whether a value is present, not what it is: a stored
  // 0 or an empty e-mail would count as present.
  EXPECT_FALSE(s.ultimoContattoMs || s.problema || s.problemaDalMs || s.email);
}

// The file is valid and says `avvisato` true. Getting false back shows that the read error led to
// the defaults and was not passed on.
TEST_F(Archivio, FileIlleggibileIPredefiniti) {
  scrivi_stato(R"({"avvisato":true})");
  sistema.guasto_leggi = [](const fs::path&) { return std::optional<std::string>("negato"); };
  EXPECT_EQ(carica_stato(sistema), Stato{});
}

// Pins the exact bytes: fixed key order, two-space indent, empty fields written as null, and no
// line end after the closing brace.
TEST_F(Archivio, FilePredefinitoDiNoveRighe) {
  salva_stato(sistema, Stato{});
  EXPECT_EQ(leggi(file("stato.json")),
            "{\n"
            "  \"ultimoContattoMs\": null,\n"
            "  \"problema\": null,\n"
            "  \"problemaDalMs\": null,\n"
            "  \"avvisato\": false,\n"
            "  \"avvioAutomatico\": true,\n"
            "  \"email\": null,\n"
            "  \"aggiornaAuto\": true\n"
            "}");
  // The rename has consumed the temporary file.
  EXPECT_FALSE(fs::exists(file("stato.nuovo")));
}

TEST_F(Archivio, FileCompleto) {
  Stato s;
  s.ultimoContattoMs = -12;
  s.problema = Problema::account;
  s.problemaDalMs = 9;
  s.avvisato = true;
  s.avvioAutomatico = false;
  // Mixes what JSON must escape (quote, backslash, line feed, the control byte 0x01) with a
  // two-byte UTF-8 letter, which must be written as raw bytes and not as an escape.
  s.email = "\"io\"\\\n\x01@\xC3\xA9.it";
  s.aggiornaAuto = false;
  salva_stato(sistema, s);
  EXPECT_EQ(leggi(file("stato.json")),
            "{\n"
            "  \"ultimoContattoMs\": -12,\n"
            "  \"problema\": \"account\",\n"
            "  \"problemaDalMs\": 9,\n"
            "  \"avvisato\": true,\n"
            "  \"avvioAutomatico\": false,\n"
            "  \"email\": \"\\\"io\\\"\\\\\\n\\u0001@\xC3\xA9.it\",\n"
            "  \"aggiornaAuto\": false\n"
            "}");
}

TEST_F(Archivio, AndataERitornoDiOgniRecord) {
  const Stato casi[] = {
      Stato{},
      con([](Stato& s) {
        // Both ends of the integer range. A trip through a double would not keep the maximum
        // exactly, because a double has 53 bits of precision.
        s.ultimoContattoMs = kMin;
        s.problemaDalMs = kMax;
        s.problema = Problema::connessione;
      }),
      con([](Stato& s) {
        s.ultimoContattoMs = -1;
        s.problema = Problema::server;
        s.avvisato = true;
        s.avvioAutomatico = false;
        s.aggiornaAuto = false;
        // An empty e-mail is a value and must not come back as a missing one.
        s.email = "";
      }),
      con([](Stato& s) {
        s.ultimoContattoMs = 0;
        s.problema = Problema::account;
        // Characters of two, three and four bytes in UTF-8.
        s.email = "utente.\xC3\xA0\xE2\x82\xAC\xF0\x9F\x98\x80@esempio.it";
      }),
      con([](Stato& s) { s.email = "a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f"s + '\0' + "z"; }),
  };
  for (const Stato& s : casi) {
    SCOPED_TRACE(testo_da_stato(s));
    salva_stato(sistema, s);
    EXPECT_EQ(carica_stato(sistema), s);
    // The same trip without the disk. A refused text makes `value()` throw, which fails the test.
    EXPECT_EQ(stato_da_testo(testo_da_stato(s)).value(), s);
  }
}

// Each bad byte is replaced on saving: 0xFF becomes EF BF BD, the replacement character U+FFFD.
// Written raw, it would make the parser refuse the file, and the whole record would load as
// defaults.
TEST_F(Archivio, EmailUtf8NonValidaScrittaConSostituto) {
  Stato s;
  s.email = "a\xFF@b.it";
  salva_stato(sistema, s);
  EXPECT_EQ(carica_stato(sistema).email, "a\xEF\xBF\xBD@b.it");
}

TEST_F(Archivio, SalvaCreaLeCartelle) {
  // Three levels that do not exist yet, so creating just the last one would not be enough.
  sistema.imposta_variabile("QOZ_STATO", (tmp.percorso() / "a" / "b" / "c").string());
  salva_stato(sistema, con([](Stato& s) { s.avvisato = true; }));
  EXPECT_TRUE(fs::exists(tmp.percorso() / "a" / "b" / "c" / "stato.json"));
  EXPECT_TRUE(carica_stato(sistema).avvisato);
}

TEST_F(Archivio, CartellaNotaQuandoQozStatoManca) {
  // Undoes what the fixture set; otherwise the variable would win over the known folder.
  sistema.rimuovi_variabile("QOZ_STATO");
  sistema.dati_locali = tmp.percorso() / "dati";
  salva_stato(sistema, con([](Stato& s) { s.avvisato = true; }));
  EXPECT_TRUE(fs::exists(tmp.percorso() / "dati" / "Corvanta" / "Account" / "stato.json"));
  EXPECT_TRUE(carica_stato(sistema).avvisato);
}

// The rename is the step that makes a save count. When it fails, stato.json keeps its old bytes
// and the complete new text stays behind in stato.nuovo. `salva_stato` gives its caller no error.
TEST_F(Archivio, RinominaFallitaLasciaIlVecchioStato) {
  salva_stato(sistema, con([](Stato& s) { s.email = "vecchia"; }));
  const std::string vecchio = leggi(file("stato.json"));
  sistema.guasto_rinomina = [](const fs::path&) { return std::optional<std::string>("negato"); };
  salva_stato(sistema, con([](Stato& s) { s.email = "nuova"; }));
  EXPECT_EQ(leggi(file("stato.json")), vecchio);
  EXPECT_EQ(leggi(file("stato.nuovo")), testo_da_stato(con([](Stato& s) { s.email = "nuova"; })));
  EXPECT_EQ(carica_stato(sistema).email, "vecchia");

  // The next save that gets through overwrites the leftover.
  sistema.guasto_rinomina = nullptr;
  salva_stato(sistema, con([](Stato& s) { s.email = "terza"; }));
  EXPECT_EQ(carica_stato(sistema).email, "terza");
  EXPECT_FALSE(fs::exists(file("stato.nuovo")));
}

// A failure one step earlier: nothing is renamed, so the old record stays and no temporary file
// appears.
TEST_F(Archivio, ScritturaFallitaNonToccaLoStato) {
  salva_stato(sistema, con([](Stato& s) { s.email = "vecchia"; }));
  sistema.guasto_scrivi = [](const fs::path&) { return std::optional<std::string>("pieno"); };
  salva_stato(sistema, con([](Stato& s) { s.email = "nuova"; }));
  EXPECT_EQ(carica_stato(sistema).email, "vecchia");
  EXPECT_FALSE(fs::exists(file("stato.nuovo")));
}

TEST_F(Archivio, ModificaApplicaESalva) {
  salva_stato(sistema, con([](Stato& s) { s.email = "e"; }));
  modifica_stato(sistema, [](Stato& s) {
    EXPECT_EQ(s.email, "e");  // the change sees the loaded record
    s.avvisato = true;
  });
  const Stato s = carica_stato(sistema);
  EXPECT_EQ(s.email, "e");
  EXPECT_TRUE(s.avvisato);
}

// The trailing comma makes the file malformed. The change starts from the defaults, not from the
// readable part, and the save replaces the file: `avvisato` ends up false.
TEST_F(Archivio, ModificaDaFileMalformatoPartiDaiPredefiniti) {
  scrivi_stato("{\"avvisato\":true,}");
  modifica_stato(sistema, [](Stato& s) {
    EXPECT_EQ(s, Stato{});
    s.email = "x";
  });
  EXPECT_EQ(carica_stato(sistema), con([](Stato& s) { s.email = "x"; }));
}

class ArchivioConcorrenza : public Archivio {};

// Loading, changing and saving must be one step under a lock. Otherwise two threads could both
// read 7 and both write 8, losing one increment. With 8 threads and 40 changes each the counter
// has to end at 320.
TEST_F(ArchivioConcorrenza, NessunaModificaVaPersa) {
  constexpr int kFili = 8;
  constexpr int kModifiche = 40;
  // Gives the reader a file with a counter from the start, so a missing value can only mean a bad
  // read.
  salva_stato(sistema, con([](Stato& s) { s.ultimoContattoMs = 0; }));

  std::atomic<bool> fine{false};
  std::atomic<bool> lettura_rotta{false};
  // A reader without the lock sees whole files only: the counter never goes missing or back.
  std::thread lettore([&] {
    std::int64_t ultimo = 0;
    while (!fine.load()) {
      const auto n = carica_stato(sistema).ultimoContattoMs;
      // A torn or refused file would load as the defaults, which have no counter. A smaller number
      // would mean that an older record had replaced a newer one.
      if (!n || *n < ultimo) lettura_rotta = true;
      ultimo = n.value_or(ultimo);
    }
  });
  std::vector<std::thread> fili;
  for (int f = 0; f < kFili; ++f) {
    fili.emplace_back([&] {
      for (int i = 0; i < kModifiche; ++i) {
        modifica_stato(sistema,
                       [](Stato& s) { s.ultimoContattoMs = s.ultimoContattoMs.value_or(0) + 1; });
      }
    });
  }
  // The writers are joined before `fine` is set, so the reader keeps loading for as long as they
  // write.
  for (auto& f : fili) f.join();
  fine = true;
  lettore.join();

  EXPECT_EQ(carica_stato(sistema).ultimoContattoMs, kFili * kModifiche);
  EXPECT_FALSE(lettura_rotta);
}

// Saves that do not go through modifica_stato still never tear the file: a short record written
// over a long one in the shared stato.nuovo would leave the long one's tail behind.
TEST_F(ArchivioConcorrenza, SalvataggiSimultaneiLascianoUnRecordIntero) {
  // 200,000 characters against a dozen: if two saves mixed in one file, the leftover would be
  // large and the text would no longer parse.
  const Stato lungo = con([](Stato& s) { s.email = std::string(200'000, 'l') + "@esempio.it"; });
  const Stato corto = con([](Stato& s) { s.email = "c@esempio.it"; });
  // Saved before the reader starts, because a missing file would load as the defaults and be
  // counted as broken.
  salva_stato(sistema, corto);

  std::atomic<bool> fine{false};
  std::atomic<int> rotte{0};
  std::thread lettore([&] {
    while (!fine.load()) {
      const Stato letto = carica_stato(sistema);
      // The defaults match neither record, so a refused file counts as broken too, not just a
      // mixed one.
      if (letto != lungo && letto != corto) ++rotte;
    }
  });
  std::vector<std::thread> fili;
  // Two writers for each record, 150 saves apiece. Which one finishes last is left open, so the
  // final check accepts either.
  for (const Stato* s : {&lungo, &corto, &lungo, &corto}) {
    fili.emplace_back([&, s] {
      for (int i = 0; i < 150; ++i) salva_stato(sistema, *s);
    });
  }
  for (auto& f : fili) f.join();
  fine = true;
  lettore.join();

  EXPECT_EQ(rotte.load(), 0);
  const Stato finale = carica_stato(sistema);
  EXPECT_TRUE(finale == lungo || finale == corto);
}

TEST_F(Archivio, TokenAndataERitorno) {
  // An empty token is a real value and reads back as "", unlike a missing one. Spaces and line
  // ends are not trimmed.
  for (const std::string& token : {"abc.DEF-123"s, ""s, " spazi \n"s, "\xC3\xA8\xE2\x82\xAC"s}) {
    SCOPED_TRACE(token);
    ASSERT_TRUE(salva_token(sistema, token));
    EXPECT_EQ(leggi_token(sistema), token);
  }
  // What is on disk is what the protection gave, not the token itself.
  EXPECT_NE(leggi(file("token.dat")), "\xC3\xA8\xE2\x82\xAC");
}

TEST_F(Archivio, TokenCreaLaCartella) {
  sistema.imposta_variabile("QOZ_STATO", (tmp.percorso() / "nuova" / "sotto").string());
  ASSERT_TRUE(salva_token(sistema, "t"));
  EXPECT_EQ(leggi_token(sistema), "t");
}

TEST_F(Archivio, TokenIllegibileNonCollegato) {
  EXPECT_EQ(leggi_token(sistema), std::nullopt);  // no file

  ASSERT_TRUE(salva_token(sistema, "t"));
  // The fake ties its protection to the user, so the same file cannot be recovered under another
  // name. The original name is put back before the next cases.
  sistema.utente = "altro";  // another user's file
  EXPECT_EQ(leggi_token(sistema), std::nullopt);
  sistema.utente = "utente";

  // The literal is split because a hex escape takes every hex digit that follows: "\x02d" would be
  // read as one escape.
  scrivi(file("token.dat"),
         "\x01\x02"
         "danneggiato");
  EXPECT_EQ(leggi_token(sistema), std::nullopt);
  // An empty file is not an empty token. What protection produces for "" is not empty, so the two
  // stay distinct.
  scrivi(file("token.dat"), "");
  EXPECT_EQ(leggi_token(sistema), std::nullopt);

  ASSERT_TRUE(salva_token(sistema,
                          "a\xFF"
                          "b"));  // unprotects, but is not UTF-8
  EXPECT_EQ(leggi_token(sistema), std::nullopt);
}

TEST_F(Archivio, TokenNonScrivibile) {
  // The folder blocks writing a file of that name. The message comes from the system, so the test
  // asks only that there be one.
  fs::create_directories(file("token.dat"));  // a folder stands where token.dat should be
  const auto esito = salva_token(sistema, "t");
  ASSERT_FALSE(esito);
  EXPECT_FALSE(esito.error().empty());
  EXPECT_EQ(leggi_token(sistema), std::nullopt);
}

// Both failures come back to the caller with their own text, and neither damages the stored token.
// Each fault is removed before the next, so that just one is active at a time.
TEST_F(Archivio, TokenFallimentiDiCartellaEProtezione) {
  ASSERT_TRUE(salva_token(sistema, "vecchio"));

  sistema.guasto_crea_cartelle = [](const fs::path&) { return std::optional<std::string>("no"); };
  EXPECT_EQ(salva_token(sistema, "nuovo"), std::unexpected(std::string("no")));
  sistema.guasto_crea_cartelle = nullptr;

  sistema.guasto_proteggi = "protezione non disponibile";
  EXPECT_EQ(salva_token(sistema, "nuovo"),
            std::unexpected(std::string("protezione non disponibile")));
  sistema.guasto_proteggi.reset();

  // The old token is still readable, so protection must succeed before the existing file is
  // touched.
  EXPECT_EQ(leggi_token(sistema), "vecchio");
}

TEST_F(Archivio, RimuoviToken) {
  ASSERT_TRUE(salva_token(sistema, "t"));
  // Removal returns no result. Afterwards the token reads as absent, just as if none had been
  // stored.
  rimuovi_token(sistema);
  EXPECT_FALSE(fs::exists(file("token.dat")));
  EXPECT_EQ(leggi_token(sistema), std::nullopt);
  rimuovi_token(sistema);  // already gone: ignored
}

}  // namespace
}  // namespace qoz
