// The development account server speaks every endpoint and misbehaves on request.
#include "server_sviluppo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace qoz::finti {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Orologio = std::chrono::steady_clock;

// A complete link request; the tests that read the PC back from the server expect these same
// values.
const std::string MACCHINA =
    R"({"nome":"PC-PROVA","processore":"CPU di prova","ramGb":16,"sistema":"Debian 12"})";
// The heartbeat carries no name but lists the products. It is compared byte for byte with the
// recorded body and also cut at byte 20, so its spacing and key order count.
const std::string BATTITO =
    R"({"processore":"CPU di prova","prodotti":[{"slug":"abc","versione":"1.2"}],"ramGb":16,"sistema":"Debian 12"})";

// -1 when no response came, so that a comparison with an HTTP status fails instead of reading an
// empty result.
int stato_di(const httplib::Result& r) { return r ? r->status : -1; }
std::string corpo_di(const httplib::Result& r) { return r ? r->body : std::string(); }

httplib::Headers portatore(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

// EVP_DecodeBlock writes 3 bytes for every 4 characters, so a buffer as long as the text has room
// enough. Text that is not Base64 gives an empty string.
std::string base64_decodificato(const std::string& testo) {
  std::string dati(testo.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(dati.data()),
                                reinterpret_cast<const unsigned char*>(testo.data()),
                                static_cast<int>(testo.size()));
  if (n < 0) return {};
  std::size_t lunghezza = static_cast<std::size_t>(n);
  // The decoder counts padding as zero bytes, so one is taken off for each final '='. A key of 44
  // characters with one '=' decodes to 33 bytes and becomes 32; a signature of 88 with two becomes
  // 66, then 64.
  for (auto it = testo.rbegin(); it != testo.rend() && *it == '='; ++it) --lunghezza;
  dati.resize(lunghezza);
  return dati;
}

bool verifica_ed25519(const std::string& chiave, const std::string& firma,
                      const std::string& messaggio) {
  // A key of the wrong length leaves k null, and the function then answers false.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(chiave.data()),
                                  chiave.size()),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 takes the message itself. The calls can also
  // return 0 or a negative number, so only a result of 1 counts as success.
  return k && c && EVP_DigestVerifyInit(c.get(), nullptr, nullptr, nullptr, k.get()) == 1 &&
         EVP_DigestVerify(c.get(), reinterpret_cast<const unsigned char*>(firma.data()),
                          firma.size(), reinterpret_cast<const unsigned char*>(messaggio.data()),
                          messaggio.size()) == 1;
}

// Lower-case hexadecimal, the form the release list uses: 32 bytes become 64 characters.
std::string sha256(const std::string& dati) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(dati.data(), dati.size(), d, &n, EVP_sha256(), nullptr);
  std::string esa;
  for (unsigned int i = 0; i < n; ++i) {
    esa += "0123456789abcdef"[d[i] >> 4];
    esa += "0123456789abcdef"[d[i] & 15];
  }
  return esa;
}

// What a raw client got: the bytes, the size of each read, how the connection ended.
struct Scambio {
  std::string ricevuto;
  // The sizes let a test tell an answer that came whole from one that dripped in.
  std::vector<std::size_t> letture;
  int errore = 0;  // errno of the read that ended it; 0 after an orderly close
  Orologio::duration durata{};
};

// Sends `richiesta` byte for byte and reads until the server closes or `limite` passes.
Scambio scambio_grezzo(int porta, std::string_view richiesta,
                       std::chrono::milliseconds limite = 5s) {
  Scambio s;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Splits milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  const timeval t{static_cast<time_t>(limite.count() / 1000),
                  static_cast<suseconds_t>(limite.count() % 1000 * 1000)};
  // The limit holds for each recv, so an answer that keeps dripping may last longer than this in
  // all. A read that times out ends the exchange with an errno in `errore`.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  const auto inizio = Orologio::now();
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; the signal would
  // otherwise end the whole test program.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::send(fd, richiesta.data(), richiesta.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(richiesta.size())) {
    // Saved before close, which may change errno.
    s.errore = errno;
    ::close(fd);
    return s;
  }
  for (;;) {
    char blocco[65536];
    const ssize_t n = ::recv(fd, blocco, sizeof blocco, 0);
    if (n <= 0) {
      // 0 bytes is an orderly close and leaves the error at 0; a reset or a timeout keeps its
      // errno.
      s.errore = n < 0 ? errno : 0;
      break;
    }
    s.letture.push_back(static_cast<std::size_t>(n));
    s.ricevuto.append(blocco, static_cast<std::size_t>(n));
  }
  s.durata = Orologio::now() - inizio;
  ::close(fd);
  return s;
}

// The prefix takes 9 characters and the status the next 3, hence the least size of 12. Anything
// else gives -1.
int stato_grezzo(const std::string& risposta) {
  return risposta.starts_with("HTTP/1.1 ") && risposta.size() >= 12
             ? std::stoi(risposta.substr(9, 3))
             : -1;
}

// Everything after the first empty line, as received: chunk sizes are not decoded, and a second
// answer on the same connection would be included.
std::string corpo_grezzo(const std::string& risposta) {
  const auto fine = risposta.find("\r\n\r\n");
  return fine == std::string::npos ? std::string() : risposta.substr(fine + 4);
}

class ServerSviluppoTest : public ::testing::Test {
 protected:
  void SetUp() override { avvia({}); }

  // May be called again within a test: the server before is destroyed and the new one takes its
  // place. Clients made earlier still point to the old address, so a new one is needed. A failed
  // assertion leaves only this helper, not the test that called it.
  void avvia(OpzioniServer opzioni) {
    server_ = std::make_unique<ServerSviluppo>(std::move(opzioni));
    const auto base = server_->avvia();
    ASSERT_TRUE(base.has_value()) << base.error();
    base_ = *base;
    // The client takes scheme, host and port of the base address; paths carry its path.
    const auto autorita = std::min(base_.find('/', base_.find("://") + 3), base_.size());
    origine_ = base_.substr(0, autorita);
    percorso_ = base_.substr(autorita);
  }

  httplib::Client cliente() const {
    httplib::Client c(origine_);
    // Bounds every read, so that an answer that never comes fails the test instead of blocking it.
    c.set_read_timeout(2s);
    return c;
  }

  // Links a PC through the page and gives its token.
  std::string collega() {
    // Three steps in a fixed order: ask for a code, confirm it, then poll with the secret. The
    // token comes only from a poll made after the confirmation.
    auto c = cliente();
    const auto risposta = c.Post(percorso_ + "/api/v1/collegamento", MACCHINA, "application/json");
    EXPECT_TRUE(risposta && risposta->status == 200);
    if (!risposta) return {};
    const auto nuovo = json::parse(risposta->body);
    // Confirmed by its code on the server object itself, which spares loading the page.
    EXPECT_TRUE(server_->conferma(nuovo["codice"].get<std::string>()));
    const auto stato = c.Post(percorso_ + "/api/v1/collegamento/stato",
                              json{{"segreto", nuovo["segreto"]}}.dump(), "application/json");
    EXPECT_TRUE(stato && stato->status == 200);
    // An answer without a token gives an empty string, which the caller can check.
    return stato ? json::parse(stato->body).value("token", "") : "";
  }

  std::unique_ptr<ServerSviluppo> server_;
  std::string base_;
  std::string origine_;   // scheme, host and port of base_
  std::string percorso_;  // the path of base_
};

// Paths are written without percorso_ because the default server has an empty base path.
TEST_F(ServerSviluppoTest, CollegaDallaPaginaPoiBatteConIlToken) {
  auto c = cliente();
  const auto risposta = c.Post("/api/v1/collegamento", MACCHINA, "application/json");
  ASSERT_TRUE(risposta);
  ASSERT_EQ(risposta->status, 200);
  const auto nuovo = json::parse(risposta->body);
  const std::string codice = nuovo.at("codice");
  const std::string segreto = nuovo.at("segreto");
  const std::string indirizzo = nuovo.at("indirizzo");
  EXPECT_EQ(codice.size(), 6u);
  EXPECT_GE(segreto.size(), 32u);
  ASSERT_TRUE(indirizzo.starts_with(base_ + "/collega/")) << indirizzo;
  EXPECT_EQ(server_->ultimo_codice(), codice);

  // The same poll body is sent three times: before the confirmation it says pending, after it
  // gives the token, and then it is unknown.
  const std::string stato_corpo = json{{"segreto", segreto}}.dump();
  auto stato = c.Post("/api/v1/collegamento/stato", stato_corpo, "application/json");
  ASSERT_TRUE(stato);
  EXPECT_EQ(stato->status, 200);
  EXPECT_EQ(json::parse(stato->body), json({{"stato", "in attesa"}}));

  // The announced address is absolute; without the base it becomes the path the client needs.
  const std::string pagina = indirizzo.substr(base_.size());
  const auto mostrata = c.Get(pagina);
  ASSERT_TRUE(mostrata);
  EXPECT_EQ(mostrata->status, 200);
  EXPECT_NE(mostrata->body.find(codice), std::string::npos);
  EXPECT_NE(mostrata->body.find("<form method=\"post\">"), std::string::npos);
  const auto confermata = c.Post(pagina, "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(confermata);
  EXPECT_EQ(confermata->status, 200);
  // A confirmed request no longer counts as pending, so there is no latest code.
  EXPECT_FALSE(server_->ultimo_codice().has_value());

  stato = c.Post("/api/v1/collegamento/stato", stato_corpo, "application/json");
  ASSERT_TRUE(stato);
  ASSERT_EQ(stato->status, 200);
  const auto collegato = json::parse(stato->body);
  EXPECT_EQ(collegato.at("stato"), "collegato");
  const std::string token = collegato.at("token");
  EXPECT_FALSE(token.empty());
  // The request is used up.
  stato = c.Post("/api/v1/collegamento/stato", stato_corpo, "application/json");
  ASSERT_TRUE(stato);
  EXPECT_EQ(stato->status, 404);
  // The page goes together with the request, once the token has been handed out.
  EXPECT_EQ(stato_di(c.Get(pagina)), 404);

  const auto battito = c.Post("/api/v1/battito", portatore(token), BATTITO, "application/json");
  ASSERT_TRUE(battito);
  EXPECT_EQ(battito->status, 204);
  const auto pc = server_->pc_del_token(token);
  ASSERT_TRUE(pc.has_value());
  EXPECT_EQ(pc->nome, "PC-PROVA");
  EXPECT_EQ(pc->email, "utente@example.com");
  EXPECT_EQ(pc->processore, "CPU di prova");
  EXPECT_EQ(pc->ram_gb, 16);
  EXPECT_EQ(pc->sistema, "Debian 12");
  ASSERT_EQ(pc->prodotti.size(), 1u);
  EXPECT_EQ(pc->prodotti[0].slug, "abc");
  EXPECT_EQ(pc->prodotti[0].versione, "1.2");
  EXPECT_EQ(pc->battiti, 1u);
  ASSERT_TRUE(pc->ultimo_contatto.has_value());
  // 10 characters of date, the T, 8 of time and the Z make 20.
  EXPECT_EQ(pc->ultimo_contatto->size(), 20u);  // 2024-05-01T10:00:00Z

  // A good body without a known token gets 401; a known token with an incomplete body gets 400.
  EXPECT_EQ(stato_di(c.Post("/api/v1/battito", BATTITO, "application/json")), 401);
  EXPECT_EQ(stato_di(c.Post("/api/v1/battito", portatore("altro"), BATTITO, "application/json")),
            401);
  EXPECT_EQ(stato_di(c.Post("/api/v1/battito", portatore(token), "{}", "application/json")), 400);
}

TEST_F(ServerSviluppoTest, RichiesteDiCollegamentoSbagliateOScadute) {
  auto c = cliente();
  EXPECT_EQ(stato_di(c.Post("/api/v1/collegamento", "non json", "application/json")), 400);
  EXPECT_EQ(stato_di(c.Post("/api/v1/collegamento", R"({"nome":"x"})", "application/json")), 400);
  EXPECT_EQ(
      stato_di(c.Post("/api/v1/collegamento/stato", R"({"segreto":"ignoto"})", "application/json")),
      404);
  EXPECT_FALSE(server_->conferma("ZZZZZZ"));
  // The path exists but takes only POST, so the answer is 405 and not 404.
  EXPECT_EQ(stato_di(c.Get("/api/v1/collegamento")), 405);

  // Only the lifetime matters here: 40 ms, which the 60 ms sleep below outlasts.
  avvia({.porta = 0, .indirizzo = {}, .email = "utente@example.com", .durata_collegamento = 40ms});
  auto breve = cliente();
  const auto nuovo =
      json::parse(corpo_di(breve.Post("/api/v1/collegamento", MACCHINA, "application/json")));
  std::this_thread::sleep_for(60ms);
  // An expired request is gone from every side: it cannot be confirmed, is not the latest code,
  // and its secret is unknown.
  EXPECT_FALSE(server_->conferma(nuovo["codice"].get<std::string>()));
  EXPECT_FALSE(server_->ultimo_codice().has_value());
  EXPECT_EQ(stato_di(breve.Post("/api/v1/collegamento/stato",
                                json{{"segreto", nuovo["segreto"]}}.dump(), "application/json")),
            404);
}

TEST_F(ServerSviluppoTest, AccountEPcDellAccount) {
  server_->aggiungi_account("altra@example.com");
  const PcCreato ufficio =
      server_->aggiungi_pc("utente@example.com", {.nome = "Ufficio",
                                                  .sistema = "Windows 11 Pro",
                                                  .ultimo_contatto = "2024-05-01T09:30:00Z",
                                                  .id = {},
                                                  .token = {}});
  // The blank and the slash in this id make the paths below need percent-encoding, which the
  // server must decode before it looks the PC up.
  const PcCreato estraneo = server_->aggiungi_pc(
      "altra@example.com",
      {.nome = "Estraneo", .sistema = {}, .ultimo_contatto = {}, .id = "a b/c", .token = {}});
  // Linked after Ufficio was added, so it comes second in the list.
  const std::string token = collega();
  auto c = cliente();

  const auto io = c.Get("/api/v1/io", portatore(token));
  ASSERT_TRUE(io);
  EXPECT_EQ(json::parse(io->body), json({{"email", "utente@example.com"}}));
  EXPECT_EQ(stato_di(c.Get("/api/v1/io")), 401);

  const auto elenco = c.Get("/api/v1/pc", portatore(token));
  ASSERT_TRUE(elenco);
  ASSERT_EQ(elenco->status, 200);
  const auto pc = json::parse(elenco->body);
  // Two and not three: the PC of the other account is not listed.
  ASSERT_EQ(pc.size(), 2u);
  EXPECT_EQ(pc[0], json({{"id", ufficio.id},
                         {"nome", "Ufficio"},
                         {"sistema", "Windows 11 Pro"},
                         {"ultimoContatto", "2024-05-01T09:30:00Z"},
                         {"questo", false}}));
  EXPECT_EQ(pc[1]["nome"], "PC-PROVA");
  // No heartbeat has been sent for this PC, so its last contact is null.
  EXPECT_EQ(pc[1]["ultimoContatto"], nullptr);
  EXPECT_EQ(pc[1]["questo"], true);
  EXPECT_EQ(json::parse(corpo_di(c.Get("/api/v1/pc", portatore(estraneo.token))))[0]["id"],
            "a b/c");
  EXPECT_EQ(stato_di(c.Get("/api/v1/pc", portatore("ignoto"))), 401);

  // Another account's PC, an unknown id, then a PC of this account.
  EXPECT_EQ(
      stato_di(c.Post("/api/v1/pc/a%20b%2Fc/scollega", portatore(token), "{}", "application/json")),
      404);
  EXPECT_EQ(
      stato_di(c.Post("/api/v1/pc/nessuno/scollega", portatore(token), "{}", "application/json")),
      404);
  EXPECT_EQ(stato_di(c.Post("/api/v1/pc/" + ufficio.id + "/scollega", portatore(token), "{}",
                            "application/json")),
            204);
  // Unlinking a PC makes its token unknown at once.
  EXPECT_FALSE(server_->pc_del_token(ufficio.token).has_value());
  // The same path succeeds with a token of the owning account, so the 404 above came from the
  // ownership and not from the encoded id.
  EXPECT_EQ(stato_di(c.Post("/api/v1/pc/a%20b%2Fc/scollega", portatore(estraneo.token), "{}",
                            "application/json")),
            204);

  EXPECT_EQ(stato_di(c.Post("/api/v1/scollega", portatore(token), "{}", "application/json")), 204);
  EXPECT_FALSE(server_->pc_del_token(token).has_value());
  EXPECT_EQ(stato_di(c.Get("/api/v1/io", portatore(token))), 401);
  // Ufficio was unlinked earlier and this PC has just unlinked itself, so the account has none
  // left.
  EXPECT_TRUE(server_->pc_dell_account("utente@example.com").empty());
}

TEST_F(ServerSviluppoTest, RilasciFirmatiConLaChiaveDiProva) {
  std::ifstream file(QOZ_CHIAVE_PUBBLICA_TEST, std::ios::binary);
  std::stringstream letto;
  letto << file.rdbuf();
  const std::string chiave_testo = letto.str();
  // 32 bytes of key take 44 Base64 characters, and the file ends with a newline.
  ASSERT_EQ(chiave_testo.size(), 45u);
  ASSERT_EQ(chiave_testo.back(), '\n');
  EXPECT_EQ(chiave_testo.substr(0, 44), server_->chiave_pubblica());
  const std::string chiave = base64_decodificato(chiave_testo.substr(0, 44));
  ASSERT_EQ(chiave.size(), 32u);

  std::string installatore(100'000, '\0');
  // The index times 7, cut to a byte, runs through all 256 values, NUL and line ends included, so
  // a transfer that treated the file as text would show. Index 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < installatore.size(); ++i) installatore[i] = static_cast<char>(i * 7);
  server_->pubblica_rilascio("abc", "1.4.2", installatore);
  server_->pubblica_rilascio("qoz-account", "0.4.0", "MZ agente");
  const std::string token = collega();
  auto c = cliente();

  EXPECT_EQ(stato_di(c.Get("/api/v1/rilasci")), 401);
  const auto risposta = c.Get("/api/v1/rilasci", portatore(token));
  ASSERT_TRUE(risposta);
  ASSERT_EQ(risposta->status, 200);
  const auto elenco = json::parse(risposta->body);
  ASSERT_EQ(elenco.size(), 2u);
  EXPECT_EQ(elenco[0]["slug"], "abc");
  EXPECT_EQ(elenco[1]["versione"], "0.4.0");
  for (const auto& r : elenco) {
    const std::string indirizzo = r.at("indirizzo");
    ASSERT_TRUE(indirizzo.starts_with(base_ + "/rilasci/")) << indirizzo;
    // The signature covers slug, version and hash joined by bars, in this order, such as
    // "abc|1.4.2|" followed by the hash.
    const std::string messaggio = r.at("slug").get<std::string>() + "|" +
                                  r.at("versione").get<std::string>() + "|" +
                                  r.at("sha256").get<std::string>();
    const std::string firma = base64_decodificato(r.at("firma"));
    EXPECT_EQ(firma.size(), 64u);
    EXPECT_TRUE(verifica_ed25519(chiave, firma, messaggio));
    // One more blank must be enough to make the check fail, which proves that the helper does not
    // accept just anything.
    EXPECT_FALSE(verifica_ed25519(chiave, firma, messaggio + " "));

    const auto scaricato = c.Get(indirizzo.substr(base_.size()));
    ASSERT_TRUE(scaricato);
    EXPECT_EQ(scaricato->status, 200);
    // Ties the signed hash to the bytes really served at the announced address.
    EXPECT_EQ(sha256(scaricato->body), r.at("sha256"));
  }
  // The name of the file is built from slug and version.
  EXPECT_EQ(corpo_di(c.Get("/rilasci/abc-1.4.2-setup.exe")), installatore);
  EXPECT_EQ(stato_di(c.Get("/rilasci/nessuno.exe")), 404);

  server_->imposta_rilasci({});
  EXPECT_EQ(corpo_di(c.Get("/api/v1/rilasci", portatore(token))), "[]");
}

TEST_F(ServerSviluppoTest, RegistraMetodoPercorsoIntestazioniECorpo) {
  const std::string token = collega();
  // Forgets the requests made while linking, so that the counts below start from this point.
  server_->dimentica_richieste();
  auto c = cliente();
  c.set_default_headers({{"User-Agent", "QOZ-Account/0.3.1"}});
  // The query does not change which endpoint is recognised, yet it stays in the recorded path.
  c.Post("/api/v1/battito?x=1", portatore(token), BATTITO, "application/json");

  const auto registrate = server_->richieste(Rotta::battito);
  ASSERT_EQ(registrate.size(), 1u);
  EXPECT_EQ(registrate[0].metodo, "POST");
  EXPECT_EQ(registrate[0].percorso, "/api/v1/battito?x=1");
  EXPECT_EQ(registrate[0].corpo, BATTITO);
  // Header names are matched without regard to case: it was sent as User-Agent.
  EXPECT_EQ(registrate[0].intestazione("user-agent"), "QOZ-Account/0.3.1");
  EXPECT_EQ(registrate[0].intestazione("Authorization"), "Bearer " + token);
  EXPECT_EQ(registrate[0].intestazione("Content-Type"), "application/json");
  EXPECT_FALSE(registrate[0].intestazione("X-Nessuna").has_value());
  EXPECT_TRUE(server_->richieste(Rotta::io).empty());
  EXPECT_TRUE(server_->attendi_richieste(Rotta::battito, 1, 10ms));
  // A second heartbeat never comes, so the wait ends after its 10 ms and gives false.
  EXPECT_FALSE(server_->attendi_richieste(Rotta::battito, 2, 10ms));
}

// Misbehaviours whose effect is the status and body alone.
struct CasoRisposta {
  const char* nome;
  Guasto guasto;
  int stato;
  std::string corpo;
  // Whether the body must parse as JSON.
  bool json;
};

TEST_F(ServerSviluppoTest, GuastiDiStatoECorpo) {
  const std::string token = collega();
  const CasoRisposta casi[] = {
      {"stato", Guasto::con_stato(500), 500, "", false},
      {"stato 401 con corpo", Guasto::con_stato(401, R"({"x":1})"), 401, R"({"x":1})", true},
      {"non JSON", Guasto::non_json(), 200, "<html><body>Servizio non disponibile</body></html>",
       false},
      {"corpo scelto", Guasto::con_corpo(R"({"email":5})"), 200, R"({"email":5})", true},
  };
  auto c = cliente();
  for (const auto& caso : casi) {
    SCOPED_TRACE(caso.nome);
    // A new fault takes the place of the one set before on the same endpoint.
    server_->guasta(Rotta::io, caso.guasto);
    const auto risposta = c.Get("/api/v1/io", portatore(token));
    ASSERT_TRUE(risposta);
    EXPECT_EQ(risposta->status, caso.stato);
    EXPECT_EQ(risposta->body, caso.corpo);
    // With exceptions off a failed parse gives a discarded value. The empty body of the first case
    // counts as not JSON too.
    EXPECT_EQ(json::parse(risposta->body, nullptr, false).is_discarded(), !caso.json);
  }
  // Requests answered by a fault are recorded like the others.
  EXPECT_EQ(server_->richieste(Rotta::io).size(), 4u);

  // Limited to a number of requests; other endpoints are untouched.
  Guasto due = Guasto::con_stato(503);
  // The fault wears off after two answers: 503, 503, then 200. The request to the PC list in
  // between does not use one up.
  due.volte = 2;
  server_->guasta(Rotta::io, due);
  EXPECT_EQ(stato_di(c.Get("/api/v1/pc", portatore(token))), 200);
  EXPECT_EQ(stato_di(c.Get("/api/v1/io", portatore(token))), 503);
  EXPECT_EQ(stato_di(c.Get("/api/v1/io", portatore(token))), 503);
  EXPECT_EQ(stato_di(c.Get("/api/v1/io", portatore(token))), 200);
  server_->guasta(Rotta::io, Guasto::con_stato(500));
  server_->ripara(Rotta::io);
  EXPECT_EQ(stato_di(c.Get("/api/v1/io", portatore(token))), 200);
}

TEST_F(ServerSviluppoTest, TestaRitardata) {
  const std::string token = collega();
  server_->guasta(Rotta::io, Guasto::ritardato(80ms));
  auto impaziente = cliente();
  // 20 ms against a delay of 80: the client gives up before the head arrives, which shows as a
  // read error.
  impaziente.set_read_timeout(20ms);
  const auto scaduta = impaziente.Get("/api/v1/io", portatore(token));
  EXPECT_FALSE(scaduta);
  EXPECT_EQ(scaduta.error(), httplib::Error::Read);

  auto c = cliente();
  const auto inizio = Orologio::now();
  // The fault has no count, so it still holds for this second request, and a 2 s limit is enough
  // to wait it out.
  const auto risposta = c.Get("/api/v1/io", portatore(token));
  EXPECT_GE(Orologio::now() - inizio, 80ms);
  ASSERT_TRUE(risposta);
  EXPECT_EQ(risposta->status, 200);
  EXPECT_EQ(json::parse(risposta->body)["email"], "utente@example.com");
}

TEST_F(ServerSviluppoTest, CorpoFermoPoiCompleto) {
  const std::string token = collega();
  // Fetched before the fault is set, to compare with the body that stalls.
  const std::string normale = corpo_di(cliente().Get("/api/v1/pc", portatore(token)));
  server_->guasta(Rotta::pc, Guasto::fermo(80ms, 5));

  // The head and the first 5 bytes come at once, the rest after the stall.
  auto c = cliente();
  std::vector<std::string> pezzi;
  const auto inizio = Orologio::now();
  // With a receiver the body goes to the callback piece by piece; returning true asks for more.
  const auto risposta = c.Get("/api/v1/pc", portatore(token), [&](const char* dati, std::size_t n) {
    pezzi.emplace_back(dati, n);
    return true;
  });
  EXPECT_GE(Orologio::now() - inizio, 80ms);
  ASSERT_TRUE(risposta);
  // The full length is declared from the start, in spite of the stall.
  EXPECT_EQ(risposta->get_header_value("Content-Length"), std::to_string(normale.size()));
  // At least two, because the part after the stall may itself arrive in several reads.
  ASSERT_GE(pezzi.size(), 2u);
  EXPECT_EQ(pezzi[0], normale.substr(0, 5));
  std::string ricevuto;
  for (const auto& p : pezzi) ricevuto += p;
  EXPECT_EQ(ricevuto, normale);

  // A reader with a shorter limit gives up in the stall.
  auto impaziente = cliente();
  impaziente.set_read_timeout(20ms);
  const auto scaduta = impaziente.Get("/api/v1/pc", portatore(token));
  EXPECT_FALSE(scaduta);
  EXPECT_EQ(scaduta.error(), httplib::Error::Read);
}

TEST_F(ServerSviluppoTest, CorpoInterrotto) {
  const std::string token = collega();
  server_->guasta(Rotta::pc, Guasto::interrotto(3));
  auto c = cliente();
  std::string ricevuto;
  std::string dichiarata;
  const auto risposta = c.Get(
      "/api/v1/pc", portatore(token),
      [&](const httplib::Response& r) {
        // Taken while the head is being handled, since a failed request gives no response to read
        // it from afterwards.
        dichiarata = r.get_header_value("Content-Length");
        return true;
      },
      [&](const char* dati, std::size_t n) {
        ricevuto.append(dati, n);
        return true;
      });
  EXPECT_FALSE(risposta);
  // The connection closes short of the declared length, which the client reports as a failed read.
  EXPECT_EQ(risposta.error(), httplib::Error::Read);
  EXPECT_EQ(ricevuto.size(), 3u);
  EXPECT_GT(std::stoul(dichiarata), 3u);

  // An answer without a body breaks off too: the heartbeat's 204 becomes a short 200.
  server_->guasta(Rotta::battito, Guasto::interrotto(0));
  const auto battito = c.Post("/api/v1/battito", portatore(token), BATTITO, "application/json");
  EXPECT_FALSE(battito);
}

TEST_F(ServerSviluppoTest, RinvioAUnAltroPercorso) {
  const std::string token = collega();
  server_->guasta(Rotta::io, Guasto::rinviato("/spostato/api/v1/io"));
  auto c = cliente();
  const auto primo = c.Get("/api/v1/io", portatore(token));
  ASSERT_TRUE(primo);
  EXPECT_EQ(primo->status, 302);
  // This client does not follow redirects yet, so the 302 itself can be looked at.
  EXPECT_EQ(primo->get_header_value("Location"), "/spostato/api/v1/io");

  c.set_follow_location(true);
  const auto seguito = c.Get("/api/v1/io", portatore(token));
  ASSERT_TRUE(seguito);
  // The address with the prefix reaches the same endpoint but is not redirected again; otherwise
  // this would go round in circles.
  EXPECT_EQ(seguito->status, 200);
  EXPECT_EQ(json::parse(seguito->body)["email"], "utente@example.com");
  const auto registrate = server_->richieste(Rotta::io);
  // One request from the first call, then two from the followed one: the redirect and its target.
  ASSERT_EQ(registrate.size(), 3u);
  EXPECT_EQ(registrate[2].percorso, "/spostato/api/v1/io");

  // 307 keeps the POST and its body.
  server_->guasta(Rotta::battito, Guasto::rinviato("/spostato/api/v1/battito", 307));
  const auto battito = c.Post("/api/v1/battito", portatore(token), BATTITO, "application/json");
  ASSERT_TRUE(battito);
  EXPECT_EQ(battito->status, 204);
  // The redirected POST did not count as a heartbeat; only the one at the new address did.
  EXPECT_EQ(server_->pc_del_token(token)->battiti, 1u);
  EXPECT_EQ(server_->richieste(Rotta::battito).back().corpo, BATTITO);
}

TEST_F(ServerSviluppoTest, CorpoEnorme) {
  // 3145745 bytes. The odd 17 make the last block a partial one, so a tail lost or sent twice
  // would change the count.
  constexpr std::size_t byte = 3 * 1024 * 1024 + 17;
  for (const bool dichiarata : {true, false}) {
    SCOPED_TRACE(dichiarata ? "Content-Length" : "chunked");
    Guasto g = Guasto::enorme(byte, 'z');
    g.lunghezza_dichiarata = dichiarata;
    // The file asked for below was never published: the fault makes up the whole answer.
    server_->guasta(Rotta::installatore, g);
    std::size_t ricevuti = 0;
    bool solo_z = true;
    auto c = cliente();
    // The bytes are counted and checked as they pass, without keeping the body in memory.
    const auto risposta = c.Get("/rilasci/qualsiasi.exe", [&](const char* dati, std::size_t n) {
      ricevuti += n;
      solo_z = solo_z && std::string_view(dati, n).find_first_not_of('z') == std::string::npos;
      return true;
    });
    ASSERT_TRUE(risposta);
    EXPECT_EQ(risposta->status, 200);
    // Without a declared length the answer is chunked, and the header must then be missing.
    EXPECT_EQ(risposta->has_header("Content-Length"), dichiarata);
    EXPECT_EQ(ricevuti, byte);
    EXPECT_TRUE(solo_z);
  }
}

TEST_F(ServerSviluppoTest, AscoltaSoloSu127001) {
  EXPECT_TRUE(base_.starts_with("http://127.0.0.1:"));
  EXPECT_EQ(base_, "http://127.0.0.1:" + std::to_string(server_->porta()));
  httplib::Client altrove("127.0.0.2", server_->porta());
  altrove.set_connection_timeout(1s);
  EXPECT_FALSE(altrove.Get("/api/v1/io"));

  // A port in use is an error that says so.
  ServerSviluppo secondo({.porta = server_->porta(),
                          .indirizzo = {},
                          .email = "utente@example.com",
                          .durata_collegamento = 900s});
  const auto occupata = secondo.avvia();
  ASSERT_FALSE(occupata.has_value());
  EXPECT_NE(occupata.error().find("già in uso"), std::string::npos) << occupata.error();
}

TEST_F(ServerSviluppoTest, ServitoSottoIlPercorsoDiBase) {
  OpzioniServer opzioni;
  opzioni.percorso = "/conto/";
  avvia(opzioni);
  // The slash at the end of the configured path is dropped, so paths can be appended without
  // doubling it.
  EXPECT_EQ(base_, "http://127.0.0.1:" + std::to_string(server_->porta()) + "/conto");
  // The whole link, then a download, under the base path.
  const std::string token = collega();
  ASSERT_FALSE(token.empty());
  auto c = cliente();
  EXPECT_EQ(stato_di(c.Get("/conto/api/v1/io", portatore(token))), 200);
  const auto r = server_->pubblica_rilascio("qoz-foto", "1.5.0", "MZ foto");
  EXPECT_EQ(r.indirizzo, base_ + "/rilasci/qoz-foto-1.5.0-setup.exe");
  EXPECT_EQ(corpo_di(c.Get("/conto/rilasci/qoz-foto-1.5.0-setup.exe")), "MZ foto");
  // The redirect must carry the base path itself, because nothing is served outside it.
  server_->guasta(Rotta::io, Guasto::rinviato("/conto/spostato/api/v1/io"));
  c.set_follow_location(true);
  EXPECT_EQ(stato_di(c.Get("/conto/api/v1/io", portatore(token))), 200);

  // Nothing is served beside it, and what is not served is not recorded.
  server_->dimentica_richieste();
  // Near misses: no prefix, the prefix run into the next segment, the prefix alone, and the prefix
  // in another case.
  for (const char* altrove : {"/api/v1/io", "/contoapi/v1/io", "/conto", "/Conto/api/v1/io"}) {
    SCOPED_TRACE(altrove);
    EXPECT_EQ(stato_di(c.Get(altrove, portatore(token))), 404);
  }
  EXPECT_TRUE(server_->richieste(Rotta::io).empty());

  // A configured base address is what the answers announce, and its path is served.
  avvia({.porta = 0,
         .indirizzo = "http://localhost:1234/conto///",
         .email = "io@example.com",
         .durata_collegamento = 900s});
  EXPECT_EQ(base_, "http://localhost:1234/conto");
  httplib::Client diretto("127.0.0.1", server_->porta());
  EXPECT_EQ(stato_di(diretto.Post("/api/v1/collegamento", MACCHINA, "application/json")), 404);
  const auto nuovo = json::parse(
      corpo_di(diretto.Post("/conto/api/v1/collegamento", MACCHINA, "application/json")));
  EXPECT_TRUE(nuovo["indirizzo"].get<std::string>().starts_with(base_ + "/collega/"));
  // The blank in the version is percent-encoded in the address.
  EXPECT_EQ(server_->pubblica_rilascio("abc", "1 2", "x").indirizzo,
            base_ + "/rilasci/abc-1%202-setup.exe");
}

TEST_F(ServerSviluppoTest, IntestazioniRegistrateComeInviate) {
  server_->aggiungi_pc(
      "utente@example.com",
      {.nome = "Spazi", .sistema = {}, .ultimo_contatto = {}, .id = {}, .token = "tok\t "});
  // Sent through a raw socket, so that no client library tidies the blanks before they reach the
  // server. The token ends with a tab and a blank, one header is empty, and one has blanks around
  // its value.
  const std::string testa =
      "GET /api/v1/io HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer tok\t \r\n"
      "X-Vuota:\r\nx-spazi:  a  b \t\r\nConnection: close\r\n\r\n";
  const Scambio s = scambio_grezzo(server_->porta(), testa);
  // The token counts exactly as sent, trailing blanks included.
  EXPECT_EQ(stato_grezzo(s.ricevuto), 200) << s.ricevuto;
  const auto registrate = server_->richieste(Rotta::io);
  ASSERT_EQ(registrate.size(), 1u);
  EXPECT_EQ(registrate[0].intestazione("authorization"), "Bearer tok\t ");
  EXPECT_EQ(registrate[0].intestazione("X-Vuota"), "");
  // Blanks before the value are dropped; those inside and after it are kept.
  EXPECT_EQ(registrate[0].intestazione("X-Spazi"), "a  b \t");
  // The fourth header, after Host, Authorization and X-Vuota. The list keeps the order sent and
  // the name as written.
  EXPECT_EQ(registrate[0].intestazioni[3].first, "x-spazi");
  // The raw head is kept whole, up to and including the empty line.
  EXPECT_EQ(registrate[0].testa, testa);

  const Scambio senza_spazi = scambio_grezzo(
      server_->porta(),
      "GET /api/v1/io HTTP/1.1\r\nAuthorization: Bearer tok\r\nConnection: close\r\n\r\n");
  // Without its final blanks the token is a different one.
  EXPECT_EQ(stato_grezzo(senza_spazi.ricevuto), 401);
}

TEST_F(ServerSviluppoTest, CorpoAPezziContinuaEConnessioneTenuta) {
  const std::string token = collega();
  server_->dimentica_richieste();
  // A chunked body after "100 Continue", then a second request on the same connection.
  const std::string meta = BATTITO.substr(0, 20);
  const std::string resto = BATTITO.substr(20);
  char misure[64];
  // The size of the second chunk is computed, so BATTITO may change length as long as it stays
  // longer than 20 bytes.
  std::snprintf(misure, sizeof misure, "%zx", resto.size());
  // One write holds everything: a chunk with an extension, a plain chunk, the closing 0 with a
  // trailer, and right behind it a second request. The server must find exactly where the first
  // ends to read the next.
  const Scambio s = scambio_grezzo(
      server_->porta(),
      "POST /api/v1/battito HTTP/1.1\r\nAuthorization: Bearer " + token +
          "\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n14;x=1\r\n" + meta +
          "\r\n" + misure + "\r\n" + resto + "\r\n0\r\nX-Coda: 1\r\n\r\n" +
          "GET /api/v1/io HTTP/1.1\r\nAuthorization: Bearer " + token +
          "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(s.ricevuto.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n"))
      << s.ricevuto;
  EXPECT_NE(s.ricevuto.find("HTTP/1.1 200 OK"), std::string::npos);
  // The received bytes hold three answers in a row, so the last is cut out from its status line
  // before its body is taken.
  EXPECT_EQ(json::parse(corpo_grezzo(s.ricevuto.substr(s.ricevuto.find("HTTP/1.1 200")))),
            json({{"email", "utente@example.com"}}));
  ASSERT_EQ(server_->richieste(Rotta::battito).size(), 1u);
  EXPECT_EQ(server_->richieste(Rotta::battito)[0].corpo, BATTITO);
  // The same client port for both requests proves that the connection was kept.
  EXPECT_EQ(server_->richieste(Rotta::io)[0].porta_cliente,
            server_->richieste(Rotta::battito)[0].porta_cliente);
  EXPECT_EQ(server_->pc_del_token(token)->battiti, 1u);

  // Heads that are not HTTP get 400 and the connection closes.
  for (const char* malformata :
       {"GET /api/v1/io\r\n\r\n", "GET  /api/v1/io HTTP/1.1\r\n\r\n", "GET / HTTP/2\r\n\r\n",
        "GET /api/v1/io HTTP/1.1\r\n piegata\r\n\r\n", "GET /api/v1/io HTTP/1.1\r\nX y: 1\r\n\r\n",
        "POST /api/v1/battito HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}"}) {
    // In order: no version, two blanks after the method, a version not served, a folded header
    // line, a blank in a header name, and two lengths that disagree.
    SCOPED_TRACE(malformata);
    EXPECT_EQ(stato_grezzo(scambio_grezzo(server_->porta(), malformata).ricevuto), 400);
  }
}

TEST_F(ServerSviluppoTest, TestaAGocce) {
  const std::string token = collega();
  const std::string richiesta =
      "GET /api/v1/io HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
  // Padded so that it lasts the time asked for: 5 ms a byte for 1 s is 200 bytes of head.
  server_->guasta(Rotta::io, Guasto::testa_a_gocce(5ms, 1s));
  const Scambio s = scambio_grezzo(server_->porta(), richiesta);
  EXPECT_EQ(s.errore, 0);
  // The length of the head, its closing empty line included.
  const std::size_t testa = s.ricevuto.find("\r\n\r\n") + 4;
  ASSERT_GE(testa, 200u) << s.ricevuto;
  EXPECT_NE(s.ricevuto.find("\r\nX-Goccia: xx"), std::string::npos);
  // Slightly less than the 1 s asked for, to allow for timer rounding.
  EXPECT_GE(s.durata, 950ms);
  // The head never came whole: it came in many small reads.
  ASSERT_FALSE(s.letture.empty());
  EXPECT_LT(s.letture[0], testa);
  // Bytes sent apart can still be read together, so a quarter as many reads as bytes is enough: 50
  // for a head of 200.
  EXPECT_GE(s.letture.size(), testa / 4);
  EXPECT_EQ(json::parse(corpo_grezzo(s.ricevuto)), json({{"email", "utente@example.com"}}));
}

TEST_F(ServerSviluppoTest, CorpoAGocce) {
  const std::string token = collega();
  // The plain answer, to which the blanks are compared below.
  const std::string normale = corpo_di(cliente().Get("/api/v1/io", portatore(token)));
  // One blank each 20 ms for 300 ms, then the body: still the same JSON.
  server_->guasta(Rotta::io, Guasto::corpo_a_gocce(20ms, 300ms));
  auto c = cliente();
  std::vector<Orologio::time_point> arrivi;
  std::string ricevuto;
  std::string dichiarata;
  const auto inizio = Orologio::now();
  Orologio::time_point testa;
  const auto risposta = c.Get(
      "/api/v1/io", portatore(token),
      [&](const httplib::Response& r) {
        testa = Orologio::now();
        dichiarata = r.get_header_value("Content-Length");
        return true;
      },
      [&](const char* dati, std::size_t n) {
        arrivi.push_back(Orologio::now());
        ricevuto.append(dati, n);
        return true;
      });
  ASSERT_TRUE(risposta);
  // The head must come before the 300 ms of blanks are over, so it was not held back until the
  // end.
  EXPECT_LT(testa - inizio, 200ms);
  EXPECT_GE(Orologio::now() - inizio, 290ms);
  // 300 ms at one blank each 20 ms make 15, and the declared length counts them.
  EXPECT_EQ(dichiarata, std::to_string(normale.size() + 15));
  EXPECT_EQ(ricevuto, std::string(15, ' ') + normale);
  // Fewer than the 15 blanks sent, because some may be read together.
  EXPECT_GE(arrivi.size(), 5u);
  EXPECT_EQ(json::parse(ricevuto), json::parse(normale));
}

TEST_F(ServerSviluppoTest, CorpoInterrottoOAzzerato) {
  // Served under /rilasci/ without being part of any release.
  server_->metti_file("foto.exe", std::string(1000, 'F'));
  const std::string richiesta = "GET /rilasci/foto.exe HTTP/1.1\r\nConnection: close\r\n\r\n";
  // Broken off: an orderly close short of the length; reset: the read fails.
  server_->guasta(Rotta::installatore, Guasto::interrotto(300));
  const Scambio interrotto = scambio_grezzo(server_->porta(), richiesta);
  // An orderly close: only the declared 1000 against the 300 received tells that the body is
  // incomplete.
  EXPECT_EQ(interrotto.errore, 0);
  EXPECT_NE(interrotto.ricevuto.find("Content-Length: 1000\r\n"), std::string::npos);
  EXPECT_EQ(corpo_grezzo(interrotto.ricevuto), std::string(300, 'F'));

  server_->guasta(Rotta::installatore, Guasto::azzerato(300));
  const Scambio azzerato = scambio_grezzo(server_->porta(), richiesta);
  EXPECT_EQ(azzerato.errore, ECONNRESET);
  // At most 300, because a reset can throw away bytes that had arrived but were not read yet.
  EXPECT_LE(corpo_grezzo(azzerato.ricevuto).size(), 300u);
  auto c = cliente();
  std::size_t ricevuti = 0;
  const auto scaricato = c.Get("/rilasci/foto.exe", [&](const char*, std::size_t n) {
    ricevuti += n;
    return true;
  });
  EXPECT_FALSE(scaricato);
  // The HTTP client as well must report a failure instead of passing a short body off as complete.
  EXPECT_LT(ricevuti, 1000u);
  server_->ripara(Rotta::installatore);
  EXPECT_EQ(corpo_di(c.Get("/rilasci/foto.exe")), std::string(1000, 'F'));
}

TEST_F(ServerSviluppoTest, RinvioInCerchioESenzaCorpo) {
  server_->metti_file("foto.exe", "MZ");
  server_->guasta(Rotta::installatore, Guasto::rinvio_in_cerchio());
  auto c = cliente();
  const auto primo = c.Get("/rilasci/foto.exe?v=1");
  ASSERT_TRUE(primo);
  EXPECT_EQ(primo->status, 302);
  // The target repeats the request with its query, so following it leads back to the same place.
  EXPECT_EQ(primo->get_header_value("Location"), "/rilasci/foto.exe?v=1");
  c.set_follow_location(true);
  const auto seguito = c.Get("/rilasci/foto.exe?v=1");
  EXPECT_FALSE(seguito);
  // The client stops at its own limit on redirects; the server would go on for ever.
  EXPECT_EQ(seguito.error(), httplib::Error::ExceedRedirectCount);
  EXPECT_GT(server_->richieste(Rotta::installatore).size(), 10u);

  // A 2xx without a body, declared as such.
  for (const int stato : {200, 204}) {
    SCOPED_TRACE(stato);
    server_->guasta(Rotta::installatore, Guasto::senza_corpo(stato));
    const Scambio s = scambio_grezzo(server_->porta(),
                                     "GET /rilasci/foto.exe HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(stato_grezzo(s.ricevuto), stato);
    // The 200 says that its body is empty with a length of 0, while a 204 has no body by
    // definition and carries no length.
    EXPECT_EQ(s.ricevuto.find("Content-Length: 0\r\n") != std::string::npos, stato == 200);
    EXPECT_EQ(corpo_grezzo(s.ricevuto), "");
  }
}

// Misbehaviours whose waits must end when their clients give up.
struct CasoAbbandono {
  const char* nome;
  Guasto guasto;
};

TEST_F(ServerSviluppoTest, ClientiAndatiViaNonTrattengonoIlServer) {
  const std::string token = collega();
  const CasoAbbandono casi[] = {
      {"testa ritardata", Guasto::ritardato(30s)},
      {"corpo fermo", Guasto::fermo(30s)},
      {"testa a gocce", Guasto::testa_a_gocce(1s, 30s)},
      {"corpo a gocce", Guasto::corpo_a_gocce(1s, 30s)},
  };
  // More impatient clients than a pool of one thread per core would hold.
  const std::size_t clienti = std::max<std::size_t>(40, 2 * std::thread::hardware_concurrency());
  for (const auto& caso : casi) {
    SCOPED_TRACE(caso.nome);
    server_->guasta(Rotta::pc, caso.guasto);
    std::vector<std::thread> impazienti;
    for (std::size_t i = 0; i < clienti; ++i) {
      impazienti.emplace_back([&] {
        auto c = cliente();
        // 100 ms against waits of 1 to 30 s: each client leaves while its answer is still held.
        c.set_read_timeout(100ms);
        const auto r = c.Get("/api/v1/pc", portatore(token));
        EXPECT_FALSE(r && r->status == 200 && r->body == "[]");
      });
    }
    // All clients are gone before the measurement starts.
    for (auto& t : impazienti) t.join();

    // A sound endpoint answers at once, and every wait of the gone clients has ended.
    auto c = cliente();
    const auto inizio = Orologio::now();
    EXPECT_EQ(stato_di(c.Get("/api/v1/io", portatore(token))), 200);
    EXPECT_LT(Orologio::now() - inizio, 1s);
    // 3 s is far less than the 30 s of the faults, so reaching zero in time means that the waits
    // ended because the clients left, not because they ran out.
    const auto limite = Orologio::now() + 3s;
    while (server_->connessioni_aperte() > 0 && Orologio::now() < limite) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server_->connessioni_aperte(), 0u);
  }
}

TEST(ServerSviluppoConcorrenza, RichiesteInsiemeEArrestoRapido) {
  ServerSviluppo server;
  const auto base = server.avvia();
  ASSERT_TRUE(base);
  std::vector<std::string> token;
  for (int i = 0; i < 4; ++i) {
    token.push_back(server
                        .aggiungi_pc("utente@example.com", {.nome = "PC" + std::to_string(i),
                                                            .sistema = {},
                                                            .ultimo_contatto = {},
                                                            .id = {},
                                                            .token = {}})
                        .token);
  }
  // Atomic because four threads add to it.
  std::atomic<int> riuscite = 0;
  std::vector<std::thread> fili;
  for (const auto& t : token) {
    // Each thread has its own client and a copy of its token; only the server is shared.
    fili.emplace_back([&, t] {
      httplib::Client c(*base);
      for (int i = 0; i < 10; ++i) {
        // A round counts only when both the heartbeat and the list succeed.
        if (stato_di(c.Post("/api/v1/battito", portatore(t), BATTITO, "application/json")) == 204 &&
            stato_di(c.Get("/api/v1/pc", portatore(t))) == 200) {
          ++riuscite;
        }
      }
    });
  }
  // A fifth thread changes faults and releases and reads records meanwhile. It touches only the
  // release endpoint, so the other four must not notice.
  fili.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      server.guasta(Rotta::rilasci, Guasto::con_stato(500));
      server.pubblica_rilascio("abc", std::to_string(i), "x");
      (void)server.pc_dell_account("utente@example.com");
      (void)server.richieste(Rotta::battito);
    }
  });
  for (auto& f : fili) f.join();
  // 4 threads of 10 rounds each.
  EXPECT_EQ(riuscite, 40);
  EXPECT_EQ(server.pc_del_token(token[0])->battiti, 10u);

  // A long delay and a long stall under way end when the server stops.
  server.guasta(Rotta::io, Guasto::ritardato(20s));
  server.guasta(Rotta::pc, Guasto::fermo(20s));
  std::vector<std::thread> in_attesa;
  for (const char* percorso : {"/api/v1/io", "/api/v1/pc"}) {
    in_attesa.emplace_back([&, percorso] {
      httplib::Client c(*base);
      // Longer than the 20 s faults, so it is the stopping server that ends these requests and not
      // the client's own limit.
      c.set_read_timeout(30s);
      const auto r = c.Get(percorso, portatore(token[0]));
      EXPECT_TRUE(!r || r->status != 200);
    });
  }
  ASSERT_TRUE(server.attendi_richieste(Rotta::io, 1));
  // 40 lists were asked for above, so the stalled request is number 41.
  ASSERT_TRUE(server.attendi_richieste(Rotta::pc, 41));
  // A request may be recorded before its wait begins; the pause lets both get into it.
  std::this_thread::sleep_for(20ms);
  const auto inizio = Orologio::now();
  server.ferma();
  // Stopping has to interrupt the waits: 1.5 s against the 20 they would have lasted.
  EXPECT_LT(Orologio::now() - inizio, 1500ms);
  for (auto& f : in_attesa) f.join();
  EXPECT_EQ(server.connessioni_aperte(), 0u);
  // A stopped server refuses connections instead of leaving them unanswered.
  httplib::Client dopo(*base);
  dopo.set_read_timeout(5s);
  const auto rifiutata = dopo.Get("/api/v1/io");
  EXPECT_FALSE(rifiutata);
  EXPECT_EQ(rifiutata.error(), httplib::Error::Connection);
  // Stopping a server that has already stopped is allowed and must return.
  server.ferma();
}

}  // namespace
}  // namespace qoz::finti
