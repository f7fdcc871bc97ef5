// The installer download against a misbehaving development server, with every wait of the
// download shortened: each run ends with its status text, and an installer file is left only
// when the bytes read match the published digest.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "agente/installazione.h"
#include "ambiente_rilasci.h"
#include "firme.h"

namespace qoz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using finti::Guasto;
using finti::Rotta;

const std::string BYTE = "byte dell'installatore di prova";
const std::string RIUSCITO = "(nessuno)";  // a success removes the entry
const std::string NON_RIUSCITO(TESTO_SCARICAMENTO_NON_RIUSCITO);
const std::string INTERROTTO(TESTO_SCARICAMENTO_INTERROTTO);
const std::string DIVERSO(TESTO_FILE_DIVERSO);
constexpr std::size_t MIB = std::size_t{1} << 20;

class InstallazioneGuasti : public test::AmbienteRilasci {
 public:
  void SetUp() override {
    AmbienteRilasci::SetUp();
    http_ = &corto;
  }
  // The release as published, with `sha256` set to the digest of `byte` and signed anew.
  Rilascio con_digest(Rilascio r, std::string_view byte) {
    r.sha256 = finti::sha256_esadecimale(byte);
    r.firma = server.firma(messaggio_firmato(r));
    return r;
  }
  std::vector<std::string> file_scaricati() const {
    std::vector<std::string> nomi;
    std::error_code ec;
    for (const auto& voce : fs::directory_iterator(aggiornamenti(), ec)) {
      nomi.push_back(voce.path().filename().string());
    }
    return nomi;
  }
  std::string leggi(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Every wait of 1800 s (the head, each read of the body) down to 300 ms; the connect limit
  // stays, and the body as a whole has none.
  piattaforma::os_linux::FabbricaHttpCurl corto{
      [](std::chrono::milliseconds l) { return l >= LIMITE_ATTESA_SCARICAMENTO ? 300ms : l; }};
};

struct CasoGuasto {
  const char* nome;
  // Sets the fault up; gives the release to install.
  Rilascio (*prepara)(InstallazioneGuasti&, Rilascio, OpzioniInstallazione&);
  std::string atteso;
  std::optional<std::string> file;         // the saved installer's bytes; nullopt: none saved
  std::optional<std::size_t> richieste{};  // requests for the installer, when it matters
};

void PrintTo(const CasoGuasto& caso, std::ostream* os) { *os << caso.nome; }

class GuastoScaricamento : public InstallazioneGuasti,
                           public ::testing::WithParamInterface<CasoGuasto> {};

// A body that keeps arriving: 45 blanks, one per 20 ms, then the installer.
const std::string GOCCE = std::string(45, ' ') + BYTE;

const CasoGuasto kGuasti[] = {
    // Each byte comes well within the wait for one read, the whole far past it.
    {"CorpoAGocceOltreLAttesaDiUnaLettura",
     [](InstallazioneGuasti& f, Rilascio r, OpzioniInstallazione&) {
       f.server.guasta(Rotta::installatore, Guasto::corpo_a_gocce(20ms, 900ms));
       return f.con_digest(r, GOCCE);
     },
     RIUSCITO, GOCCE},
    {"CorpoAGocceConIlDigestDelSoloInstallatore",
     [](InstallazioneGuasti& f, Rilascio r, OpzioniInstallazione&) {
       f.server.guasta(Rotta::installatore, Guasto::corpo_a_gocce(20ms, 900ms));
       return r;
     },
     DIVERSO, std::nullopt},
    // The head, one byte per 20 ms, takes longer than the wait for the answer.
    {"TestaAGocceOltreLAttesaDellaRisposta",
     [](InstallazioneGuasti& f, Rilascio r, OpzioniInstallazione&) {
       f.server.guasta(Rotta::installatore, Guasto::testa_a_gocce(20ms, 900ms));
       return r;
     },
     NON_RIUSCITO, std::nullopt, 1},
    {"DieciRinviiSiSeguono",
     [](InstallazioneGuasti& f, Rilascio r, OpzioniInstallazione&) {
       Guasto g = Guasto::rinvio_in_cerchio();
       g.volte = 10;
       f.server.guasta(Rotta::installatore, g);
       return r;
     },
     RIUSCITO, BYTE, 11},
    {"RinviiInCerchioOltreDieci",
     [](InstallazioneGuasti& f, Rilascio r, OpzioniInstallazione&) {
       f.server.guasta(Rotta::installatore, Guasto::rinvio_in_cerchio(307));
       return r;
     },
     NON_RIUSCITO, std::nullopt, 11},
    {"ConnessioneAzzerataNelCorpo",
     [](InstallazioneGuasti& f, Rilascio r, OpzioniInstallazione&) {
       f.server.guasta(Rotta::installatore, Guasto::azzerato(5));
       return r;
     },
     INTERROTTO, std::nullopt, 1},
    {"Risposta200SenzaCorpo",
     [](InstallazioneGuasti& f, Rilascio r, OpzioniInstallazione&) {
       f.server.guasta(Rotta::installatore, Guasto::senza_corpo(200));
       return r;
     },
     DIVERSO, std::nullopt, 1},
    {"Risposta204SenzaCorpo",
     [](InstallazioneGuasti& f, Rilascio r, OpzioniInstallazione&) {
       f.server.guasta(Rotta::installatore, Guasto::senza_corpo(204));
       return r;
     },
     DIVERSO, std::nullopt, 1},
    // An empty installer is still checked by its digest like any other.
    {"SenzaCorpoMaConIlDigestDelVuoto",
     [](InstallazioneGuasti& f, Rilascio r, OpzioniInstallazione&) {
       f.server.guasta(Rotta::installatore, Guasto::senza_corpo(200));
       return f.con_digest(r, "");
     },
     RIUSCITO, ""},
    // Of a body far past the limit only the limit is read: that is what is checked and saved.
    {"CorpoEnormeConLunghezzaSiFermaAlLimite",
     [](InstallazioneGuasti& f, Rilascio r, OpzioniInstallazione& o) {
       o.limite_scaricamento = MIB;
       f.server.guasta(Rotta::installatore, Guasto::enorme(8 * MIB, 'q'));
       return f.con_digest(r, std::string(MIB, 'q'));
     },
     RIUSCITO, std::string(MIB, 'q'), 1},
    {"CorpoEnormeAPezziSiFermaAlLimite",
     [](InstallazioneGuasti& f, Rilascio r, OpzioniInstallazione& o) {
       o.limite_scaricamento = MIB;
       Guasto g = Guasto::enorme(8 * MIB, 'q');
       g.lunghezza_dichiarata = false;
       f.server.guasta(Rotta::installatore, g);
       return f.con_digest(r, std::string(MIB, 'q'));
     },
     RIUSCITO, std::string(MIB, 'q'), 1},
    {"CorpoEnormeConIlDigestDiTutto",
     [](InstallazioneGuasti& f, Rilascio r, OpzioniInstallazione& o) {
       o.limite_scaricamento = MIB;
       f.server.guasta(Rotta::installatore, Guasto::enorme(8 * MIB, 'q'));
       return f.con_digest(r, std::string(8 * MIB, 'q'));
     },
     DIVERSO, std::nullopt, 1},
};

TEST_P(GuastoScaricamento, TestoDelloStatoEFileSoloSeIlDigestCorrisponde) {
  const CasoGuasto& caso = GetParam();
  OpzioniInstallazione o;
  const Rilascio r =
      caso.prepara(*this, test::come_rilascio(server.pubblica_rilascio("abc", "1.4.2", BYTE)), o);
  fino_in_fondo([&] { installa_rilascio(app(), r, o); });

  EXPECT_EQ(stato_di("abc"), caso.atteso);
  EXPECT_EQ(eventi_aggiornato(), 2u);
  if (caso.richieste) {
    EXPECT_EQ(server.richieste(Rotta::installatore).size(), *caso.richieste);
  }
  if (caso.file) {
    EXPECT_EQ(file_scaricati(), std::vector<std::string>{"abc-1.4.2-setup.exe"});
    EXPECT_TRUE(leggi(aggiornamenti() / "abc-1.4.2-setup.exe") == *caso.file);
    EXPECT_EQ(sistema.installatori_avviati().size(), 1u);
  } else {
    EXPECT_EQ(file_scaricati(), std::vector<std::string>{});
    EXPECT_TRUE(sistema.installatori_avviati().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Casi, GuastoScaricamento, ::testing::ValuesIn(kGuasti),
                         [](const auto& caso) { return std::string(caso.param.nome); });

}  // namespace
}  // namespace qoz
