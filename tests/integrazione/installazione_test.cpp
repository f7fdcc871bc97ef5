// Installing one release against the development server: the checks in their order, the
// download on its own client, the saved file, the start, and the status entry with its events.
#include "agente/installazione.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "agente/base64.h"
#include "ambiente_rilasci.h"
#include "firme.h"
#include "piattaforma/linux/sistema_linux.h"

namespace qoz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using finti::Guasto;
using finti::Rotta;

// A missing file leaves the stream empty, so it reads as an empty string and a comparison with the
// expected bytes fails instead of throwing.
std::string leggi(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// 31 bytes long. The limit tests below derive their numbers from this size: 31 reads the whole
// body, 30 cuts it by one.
const std::string BYTE = "byte dell'installatore di prova";

// Everything is public because the case functions of kFallimenti, which are plain functions
// outside the class, reach into the fixture to set faults, swap the HTTP client or sign again.
class Installazione : public test::AmbienteRilasci {
 public:
  Rilascio pubblica(std::string_view slug = "abc", std::string_view versione = "1.4.2",
                    std::string byte = BYTE) {
    return test::come_rilascio(server.pubblica_rilascio(slug, versione, std::move(byte)));
  }
  // The release with its fields as they stand signed anew by the test key.
  Rilascio firmato(Rilascio r) {
    // Sign last: the signature covers the version and the digest, so changing either of them
    // afterwards ends in the FIRMA refusal.
    r.firma = server.firma(messaggio_firmato(r));
    return r;
  }
  std::vector<std::string> file_scaricati() const {
    std::vector<std::string> nomi;
    std::error_code ec;
    // With the error code, a folder that was never created gives an empty list rather than an
    // exception. The order of the entries is unspecified, so a caller that expects several must
    // sort them.
    for (const auto& voce : fs::directory_iterator(aggiornamenti(), ec)) {
      nomi.push_back(voce.path().filename().string());
    }
    return nomi;
  }
  // The returned seconds tell a run that reached the final wait (12 s or more) from one that ended
  // on a failure before it (less than 12 s).
  std::chrono::seconds installa(const Rilascio& r, const OpzioniInstallazione& o = {}) {
    return fino_in_fondo([&] { installa_rilascio(app(), r, o); });
  }

  // Every limit of 1800 s shortened, for the per-read time-out.
  piattaforma::os_linux::FabbricaHttpCurl corto{[](std::chrono::milliseconds l) {
    // A shorter limit passes through unchanged. 300 ms lies well under the 3 s stall of
    // SingolaLetturaOltreIlLimite, so the time-out strikes first and the test stays quick.
    return l >= LIMITE_ATTESA_SCARICAMENTO ? std::chrono::milliseconds(300) : l;
  }};
};

TEST_F(Installazione, SenzaInstallazioneScriveLaVersioneEAttendeDodiciSecondi) {
  // With this variable set, the run writes the version to installato.txt instead of starting the
  // saved installer.
  sistema.imposta_variabile("QOZ_SENZA_INSTALLAZIONE", "");
  const Rilascio r = pubblica();
  // The run blocks in its final wait until the test moves the clock, so it needs a thread of its
  // own for the state in between to be looked at.
  std::thread filo([&] { installa_rilascio(app(), r); });
  // Wait for the sleeper before advancing: time moved before the run has gone to sleep would not
  // count towards its wait, and the join below could hang.
  ASSERT_TRUE(orologio.attendi_dormienti(1));
  EXPECT_EQ(stato_di("abc"), "in corso");
  EXPECT_EQ(eventi_aggiornato(), 1u);
  EXPECT_EQ(leggi(stato() / "installato.txt"), "1.4.2");
  EXPECT_EQ(leggi(aggiornamenti() / "abc-1.4.2-setup.exe"), BYTE);
  EXPECT_TRUE(sistema.installatori_avviati().empty());
  // 11 s and then 1 s pin the wait down to exactly 12 s: the entry is still there after the first
  // step and gone after the second.
  orologio.avanza(11s);
  EXPECT_EQ(stato_di("abc"), "in corso");
  orologio.avanza(1s);
  filo.join();
  EXPECT_EQ(stato_di("abc"), "(nessuno)");
  EXPECT_EQ(eventi_aggiornato(), 2u);

  // Its own client: no user agent, no account token.
  const auto richieste = server.richieste(Rotta::installatore);
  ASSERT_EQ(richieste.size(), 1u);
  EXPECT_FALSE(richieste[0].intestazione("User-Agent").has_value());
  EXPECT_FALSE(richieste[0].intestazione("Authorization").has_value());
}

TEST_F(Installazione, AvviaIlFileSalvatoConGliArgomentiFissi) {
  const Rilascio r = pubblica();
  EXPECT_GE(installa(r), 12s);
  const auto avviati = sistema.installatori_avviati();
  ASSERT_EQ(avviati.size(), 1u);
  EXPECT_EQ(avviati[0].first, aggiornamenti() / "abc-1.4.2-setup.exe");
  EXPECT_EQ(avviati[0].second,
            (std::vector<std::string>{"/S", "/UPDATE", "/R", "/ARGS", "--nascosto"}));
  // The version file is written only in the mode without installation; a run that starts the
  // installer leaves it out.
  EXPECT_FALSE(fs::exists(stato() / "installato.txt"));
  EXPECT_EQ(stato_di("abc"), "(nessuno)");
  EXPECT_EQ(eventi_aggiornato(), 2u);
}

TEST_F(Installazione, UnaNuovaCorsaSostituisceIlTestoDiUnFallimento) {
  // Leaves the text of an earlier failure in place. The run has to overwrite it: an emplace of its
  // own would keep the old text, because emplace does not touch an existing key.
  app().app().stati.blocca()->emplace("abc", "scaricamento non riuscito");
  sistema.imposta_variabile("QOZ_SENZA_INSTALLAZIONE", "x");
  const Rilascio r = pubblica();
  std::thread filo([&] { installa_rilascio(app(), r); });
  ASSERT_TRUE(orologio.attendi_dormienti(1));
  EXPECT_EQ(stato_di("abc"), "in corso");
  orologio.avanza(12s);
  filo.join();
  EXPECT_EQ(stato_di("abc"), "(nessuno)");
}

TEST_F(Installazione, NessunBloccoDegliStatiDuranteLoScaricamento) {
  const Rilascio r = pubblica();
  // The stall keeps the body incomplete for half a second. The request is seen well before that
  // ends, so the two checks below fall in the middle of the download; were the states locked
  // throughout, stato_di would have to wait for it.
  server.guasta(Rotta::installatore, Guasto::fermo(std::chrono::milliseconds(500), 5));
  std::thread filo([&] { installa_rilascio(app(), r); });
  ASSERT_TRUE(server.attendi_richieste(Rotta::installatore, 1));
  // The body is still on its way: the entry is readable and the first event is out.
  EXPECT_EQ(stato_di("abc"), "in corso");
  EXPECT_EQ(eventi_aggiornato(), 1u);
  ASSERT_TRUE(orologio.attendi_dormienti(1));
  EXPECT_EQ(stato_di("abc"), "in corso");
  orologio.avanza(ATTESA_FINE_AGGIORNAMENTO);
  filo.join();
  EXPECT_EQ(stato_di("abc"), "(nessuno)");
}

TEST_F(Installazione, CorpoLungoEsattamenteIlLimiteSiLeggeIntero) {
  const Rilascio r = pubblica();
  OpzioniInstallazione o;
  // The limit is inclusive: 31 bytes allowed for a body of 31. CorpoPiuLungoDelLimite is the other
  // side of this boundary.
  o.limite_scaricamento = BYTE.size();
  installa(r, o);
  EXPECT_EQ(stato_di("abc"), "(nessuno)");
  EXPECT_EQ(leggi(aggiornamenti() / "abc-1.4.2-setup.exe"), BYTE);
}

TEST_F(Installazione, SegueIRinviiDelServer) {
  const Rilascio r = pubblica();
  // The target is not under /rilasci/, yet the run succeeds: the prefix is asked of the published
  // address, not of the place a redirect leads to.
  server.guasta(Rotta::installatore,
                Guasto::rinviato("/spostato/rilasci/abc-1.4.2-setup.exe", 302));
  installa(r);
  EXPECT_EQ(sistema.installatori_avviati().size(), 1u);
  EXPECT_EQ(stato_di("abc"), "(nessuno)");
}

TEST_F(Installazione, NomiDeiFileNellaCartellaDegliAggiornamenti) {
  sistema.imposta_variabile("QOZ_SENZA_INSTALLAZIONE", "");
  installa(pubblica("abc", "2.0-beta+3"));
  installa(pubblica("abc", ""));
  // The slash, the colon, the space and the accented letter each become one hyphen, while dots
  // stay. "1.0 è" gives "1.0--", and the separator before "setup.exe" adds the third hyphen; è
  // counts as one character, not as its two UTF-8 bytes.
  installa(pubblica("a/b:c", "1.0 è"));
  auto nomi = file_scaricati();
  // Byte order puts "a-b-c" first, since a hyphen sorts before "b", and "abc--" before "abc-2",
  // since it also sorts before digits.
  std::ranges::sort(nomi);
  EXPECT_EQ(nomi, (std::vector<std::string>{"a-b-c-1.0---setup.exe", "abc--setup.exe",
                                            "abc-2.0-beta-3-setup.exe"}));
}

// ---- failures ----

struct CasoFallimento {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* nome;
  // Receives the release as published, with a valid signature, and returns the one to install.
  // Being a function pointer it takes only lambdas without captures, so whatever a case changes
  // goes through the fixture or the options.
  Rilascio (*prepara)(Installazione&, Rilascio, OpzioniInstallazione&);
  std::string atteso;
  bool scaricato;     // the installer was asked for
  bool file_scritto;  // the installer file is in the download folder
};

std::string base64_di(std::string_view dati) { return finti::base64(dati); }
// The raw bytes of the signature, so that a case can alter their number and encode them again as
// well-formed base64.
std::string firma_di(const Rilascio& r) { return decodifica_base64(r.firma).value_or(""); }

class FallimentoInstallazione : public Installazione,
                                public ::testing::WithParamInterface<CasoFallimento> {};

// These texts are spelled out, not taken from the header's constants, so a change of wording there
// makes the cases fail.
const std::string FIRMA = "firma non valida: aggiornamento rifiutato";
const std::string INDIRIZZO = "indirizzo non attendibile: aggiornamento rifiutato";
const std::string DIVERSO =
    "il file scaricato è diverso da quello pubblicato: aggiornamento rifiutato";

std::string maiuscolo(std::string s) {
  // The cast matters: toupper is undefined for a negative char. In a hex digest only a to f
  // change; the digits stay as they are.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const CasoFallimento kFallimenti[] = {
    {"FirmaConACapo",
     [](Installazione&, Rilascio r, OpzioniInstallazione&) {
       // A decoder that skips white space would still recover the right signature here. The
       // refusal shows that the base64 must match strictly, and the next three cases hold it to
       // the same rule for a space, a final newline and missing padding.
       r.firma.insert(44, "\n");
       return r;
     },
     FIRMA, false, false},
    {"FirmaConSpazio",
     [](Installazione&, Rilascio r, OpzioniInstallazione&) {
       r.firma.insert(20, " ");
       return r;
     },
     FIRMA, false, false},
    {"FirmaConACapoInFondo",
     [](Installazione&, Rilascio r, OpzioniInstallazione&) {
       r.firma += "\n";
       return r;
     },
     FIRMA, false, false},
    {"FirmaSenzaPadding",
     [](Installazione&, Rilascio r, OpzioniInstallazione&) {
       while (r.firma.ends_with('=')) r.firma.pop_back();
       return r;
     },
     FIRMA, false, false},
    {"FirmaDi63Byte",
     [](Installazione&, Rilascio r, OpzioniInstallazione&) {
       // Valid base64 of the wrong length, one byte short; the next case is one byte too long.
       // Both are refused as a bad signature, without a request.
       r.firma = base64_di(firma_di(r).substr(0, 63));
       return r;
     },
     FIRMA, false, false},
    {"FirmaDi65Byte",
     [](Installazione&, Rilascio r, OpzioniInstallazione&) {
       r.firma = base64_di(firma_di(r) + "x");
       return r;
     },
     FIRMA, false, false},
    {"VersioneCambiataDiUnCarattere",
     [](Installazione&, Rilascio r, OpzioniInstallazione&) {
       r.versione = "1.4.3";
       return r;
     },
     FIRMA, false, false},
    {"VersioneConSpazioIntorno",
     [](Installazione&, Rilascio r, OpzioniInstallazione&) {
       r.versione += " ";
       return r;
     },
     FIRMA, false, false},
    {"Sha256CambiatoDiUnCarattere",
     [](Installazione&, Rilascio r, OpzioniInstallazione&) {
       // Picks a digit that surely differs from the present one, so the digest changes whatever
       // its value.
       r.sha256[0] = r.sha256[0] == '0' ? '1' : '0';
       return r;
     },
     FIRMA, false, false},
    {"Sha256InMaiuscoloNonFirmato",
     [](Installazione&, Rilascio r, OpzioniInstallazione&) {
       // The same digest as a number, but the signed message is compared as text.
       // DigestInMaiuscolo signs the upper-case form anew and so gets as far as the download.
       r.sha256 = maiuscolo(r.sha256);
       return r;
     },
     FIRMA, false, false},
    {"ChiaveDi31BytePrimaDiOgniAltraProva",
     [](Installazione&, Rilascio r, OpzioniInstallazione& o) {
       // Key and address are both wrong, and the status names the signature: that check comes
       // before the one on the address.
       o.chiave = base64_di(std::string(31, 'k')) + "\n";
       r.indirizzo = "http://altrove.example/rilasci/x";
       return r;
     },
     FIRMA, false, false},
    {"ChiaveVuota",
     [](Installazione&, Rilascio r, OpzioniInstallazione& o) {
       o.chiave = "\n";
       return r;
     },
     FIRMA, false, false},
    {"ChiaveDiUnAltro",
     [](Installazione&, Rilascio r, OpzioniInstallazione& o) {
       o.chiave = "LDHuuaE3QnSG2kCJE09RRCRvx0mIhtFlkPkvQUnn1WI=\n";
       return r;
     },
     FIRMA, false, false},
    {"IndirizzoDiUnAltroHost",
     [](Installazione& f, Rilascio r, OpzioniInstallazione&) {
       // The address cases do not sign again and still get past the signature, so the address is
       // not part of the signed message. The host is compared as written, not by where it leads.
       r.indirizzo =
           "http://localhost:" + std::to_string(f.server.porta()) + "/rilasci/abc-1.4.2-setup.exe";
       return r;
     },
     INDIRIZZO, false, false},
    {"IndirizzoConLoSchemaInMaiuscolo",
     [](Installazione&, Rilascio r, OpzioniInstallazione&) {
       r.indirizzo.replace(0, 4, "HTTP");
       return r;
     },
     INDIRIZZO, false, false},
    {"HostCheDifferisceSoloNelleMaiuscole",
     [](Installazione& f, Rilascio r, OpzioniInstallazione&) {
       const std::string porta = std::to_string(f.server.porta());
       // The configured host is made a name, so that the two differ in case alone. Host names
       // ignore case in general, but this check does not.
       f.sistema.imposta_variabile("QOZ_URL", "http://localhost:" + porta);
       r.indirizzo = "http://LOCALHOST:" + porta + "/rilasci/abc-1.4.2-setup.exe";
       return r;
     },
     INDIRIZZO, false, false},
    {"IndirizzoFuoriDallAreaDeiRilasci",
     [](Installazione& f, Rilascio r, OpzioniInstallazione&) {
       // Without the final slash this is only the name of the area, not an address inside it.
       r.indirizzo = f.base_ + "/rilasci";
       return r;
     },
     INDIRIZZO, false, false},
    {"IndirizzoCodificato",
     [](Installazione& f, Rilascio r, OpzioniInstallazione&) {
       // %72 is an encoded "r". The prefix is compared without decoding, so an equivalent spelling
       // is refused.
       r.indirizzo = f.base_ + "/%72ilasci/abc-1.4.2-setup.exe";
       return r;
     },
     INDIRIZZO, false, false},
    {"IlSoloPrefissoPassaLaProvaDellIndirizzo",
     [](Installazione& f, Rilascio r, OpzioniInstallazione&) {
       // The status is that of a failed download, not of a refused address, so the check was
       // passed; no request is counted under Rotta::installatore, hence the false.
       r.indirizzo = f.base_ + "/rilasci/";
       return r;
     },
     "scaricamento non riuscito", false, false},
    {"Risposta404",
     [](Installazione& f, Rilascio r, OpzioniInstallazione&) {
       r.indirizzo = f.base_ + "/rilasci/manca-setup.exe";
       return r;
     },
     "scaricamento non riuscito", true, false},
    {"Risposta500",
     [](Installazione& f, Rilascio r, OpzioniInstallazione&) {
       f.server.guasta(Rotta::installatore, Guasto::con_stato(500));
       return r;
     },
     "scaricamento non riuscito", true, false},
    {"CorpoInterrotto",
     [](Installazione& f, Rilascio r, OpzioniInstallazione&) {
       f.server.guasta(Rotta::installatore, Guasto::interrotto(5));
       return r;
     },
     "scaricamento interrotto", true, false},
    {"SingolaLetturaOltreIlLimite",
     [](Installazione& f, Rilascio r, OpzioniInstallazione&) {
       // With the usual client the limit of 1800 s would outlast the 3 s stall.
       f.http_ = &f.corto;
       f.server.guasta(Rotta::installatore, Guasto::fermo(3s, 5));
       return r;
     },
     "scaricamento interrotto", true, false},
    {"DigestDiverso",
     [](Installazione& f, Rilascio r, OpzioniInstallazione&) {
       // Signed anew, or the run would stop at the signature and never compare the digest.
       r.sha256 = finti::sha256_esadecimale("altro");
       return f.firmato(r);
     },
     DIVERSO, true, false},
    {"DigestInMaiuscolo",
     [](Installazione& f, Rilascio r, OpzioniInstallazione&) {
       r.sha256 = maiuscolo(r.sha256);
       return f.firmato(r);
     },
     DIVERSO, true, false},
    {"CorpoPiuLungoDelLimite",
     [](Installazione&, Rilascio r, OpzioniInstallazione& o) {
       o.limite_scaricamento = BYTE.size() - 1;
       return r;
     },
     DIVERSO, true, false},
    {"CartellaNonCreabile",
     [](Installazione& f, Rilascio r, OpzioniInstallazione&) {
       // The folder is created before the download, so this failure leaves no request behind.
       f.sistema.guasto_crea_cartelle = [](const fs::path&) -> std::optional<std::string> {
         return "Permission denied (os error 13)";
       };
       return r;
     },
     "Permission denied (os error 13)", false, false},
    {"FileNonScrivibile",
     [](Installazione& f, Rilascio r, OpzioniInstallazione&) {
       f.sistema.guasto_scrivi = [](const fs::path&) -> std::optional<std::string> {
         return "No space left on device (os error 28)";
       };
       return r;
     },
     "No space left on device (os error 28)", true, false},
    {"InstallatoNonScrivibile",
     [](Installazione& f, Rilascio r, OpzioniInstallazione&) {
       f.sistema.imposta_variabile("QOZ_SENZA_INSTALLAZIONE", "");
       f.sistema.guasto_scrivi = [](const fs::path& p) -> std::optional<std::string> {
         // nullopt lets a write go ahead. The installer is therefore saved as usual, and only the
         // version file after it fails.
         if (p.filename() != "installato.txt") return std::nullopt;
         return "Read-only file system (os error 30)";
       };
       return r;
     },
     "Read-only file system (os error 30)", true, true},
    {"AvvioNonRiuscito",
     [](Installazione& f, Rilascio r, OpzioniInstallazione&) {
       f.sistema.guasto_avvia_installatore = "Exec format error (os error 8)";
       return r;
     },
     "non riesco ad avviare l'installazione: Exec format error (os error 8)", true, true},
};

TEST_P(FallimentoInstallazione, TestoDelloStatoEDueEventi) {
  const CasoFallimento& caso = GetParam();
  OpzioniInstallazione o;
  const Rilascio r = caso.prepara(*this, pubblica(), o);
  // A failure ends the run without the final wait of 12 s.
  EXPECT_LT(installa(r, o), 12s);
  EXPECT_EQ(stato_di("abc"), caso.atteso);
  // One event when the entry becomes "in corso" and one when it takes its final text, even if the
  // run is refused at the first check.
  EXPECT_EQ(eventi_aggiornato(), 2u);
  EXPECT_EQ(server.richieste(Rotta::installatore).empty(), !caso.scaricato);
  EXPECT_EQ(file_scaricati(), caso.file_scritto ? std::vector<std::string>{"abc-1.4.2-setup.exe"}
                                                : std::vector<std::string>{});
  if (caso.atteso != "non riesco ad avviare l'installazione: Exec format error (os error 8)") {
    EXPECT_TRUE(sistema.installatori_avviati().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Casi, FallimentoInstallazione, ::testing::ValuesIn(kFallimenti),
                         [](const auto& caso) { return std::string(caso.param.nome); });

// ---- the real system adapter ----

// A stand-in installer: records its process id and its arguments, one a line.
std::string registratore(const fs::path& registro) {
  // The record is written under a temporary name and then renamed, so once it exists it is
  // complete and a reader need only wait for the file. $$ is the shell's own process id.
  return "#!/bin/sh\n{ echo $$; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" +
         registro.string() + ".tmp\"\nmv \"" + registro.string() + ".tmp\" \"" + registro.string() +
         "\"\n";
}

// Polls on the real clock, because real processes do not follow the test's one. The condition is
// tried before the deadline is looked at, so it runs at least once; false means about 10 s went
// by.
bool attendi(const std::function<bool()>& condizione) {
  const auto fine = std::chrono::steady_clock::now() + 10s;
  while (!condizione()) {
    if (std::chrono::steady_clock::now() > fine) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class InstallazioneReale : public Installazione {
 public:
  void SetUp() override {
    // The base comes first: the state folder and the server address put into the environment below
    // are its work. The real adapter reads the process environment, where the fake one has
    // variables set on it.
    Installazione::SetUp();
    ::setenv("QOZ_STATO", stato().c_str(), 1);
    ::setenv("QOZ_URL", base_.c_str(), 1);
    ::unsetenv("QOZ_SENZA_INSTALLAZIONE");
    sistema_ = &linux_;
  }
  // The environment belongs to the whole process, so values left here would reach the tests that
  // run after this one.
  void TearDown() override {
    ::unsetenv("QOZ_STATO");
    ::unsetenv("QOZ_URL");
  }
  piattaforma::os_linux::SistemaLinux linux_;
  finti::CartellaTemporanea altrove_;
};

TEST_F(InstallazioneReale, LInstallatoreRiceveGliArgomentiENonRestaZombie) {
  const fs::path registro = altrove_.percorso() / "registro";
  installa(pubblica("abc", "1.4.2", registratore(registro)));
  EXPECT_EQ(stato_di("abc"), "(nessuno)");
  // The run does not wait for the installer to finish, so its record may appear only after
  // installa has returned.
  ASSERT_TRUE(attendi([&] { return fs::exists(registro); }));
  std::istringstream righe(leggi(registro));
  std::string pid;
  std::getline(righe, pid);
  std::vector<std::string> argomenti;
  for (std::string a; std::getline(righe, a);) argomenti.push_back(a);
  EXPECT_EQ(argomenti, (std::vector<std::string>{"/S", "/UPDATE", "/R", "/ARGS", "--nascosto"}));
  // Made executable by its owner; reaped once it ended (a zombie keeps its /proc entry).
  struct stat info {};
  ASSERT_EQ(::stat((aggiornamenti() / "abc-1.4.2-setup.exe").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  EXPECT_TRUE(attendi([&] { return !fs::exists("/proc/" + pid); })) << pid;
}

TEST_F(InstallazioneReale, UnFileCheNonSiEsegueDaIlTestoDellAvvio) {
  // Begins like an ELF program but has no usable header, so the system refuses to execute it. The
  // first byte has a literal of its own because the E after it would be read as one more hex
  // digit.
  installa(pubblica("abc", "1.4.2",
                    std::string("\x7f"
                                "ELF rotto",
                                9)));
  const std::string stato_abc = stato_di("abc");
  EXPECT_TRUE(stato_abc.starts_with("non riesco ad avviare l'installazione: ")) << stato_abc;
  EXPECT_NE(stato_abc.find("(os error "), std::string::npos) << stato_abc;
  // A failed start does not remove the installer that was saved.
  EXPECT_TRUE(fs::exists(aggiornamenti() / "abc-1.4.2-setup.exe"));
}

}  // namespace
}  // namespace qoz
