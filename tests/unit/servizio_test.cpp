/*
 * Checks the layer that talks to the account service: base address, client settings, request
 * building, body reading, the mapping of outcomes to a Problema, and opening pages in the browser.
 * Hand-written fakes stand in for the HTTP and network ports and record what they receive, so
 * tests can assert on what was sent and also on what was not. Environment variables set on
 * finti::SistemaFinto steer the code under test. Where an outcome needs a connectivity check, a
 * piattaforma::Porte carries pointers to the fake system and network, which must outlive the call.
 */
#include "agente/servizio.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sistema_finto.h"

namespace qoz {
namespace {

using piattaforma::EsitoSonda;
using piattaforma::RichiestaHttp;

class RispostaFinta final : public piattaforma::RispostaHttp {
 public:
  explicit RispostaFinta(int stato) : stato_(stato) {}
  int stato() const override { return stato_; }
  // Ignores the byte limit because the body is empty; the limit is tested with RispostaConCorpo.
  std::expected<std::string, Errore> leggi_corpo(std::size_t) override { return ""; }

 private:
  int stato_;
};

// Records every request and answers each with 200.
class ClienteRegistra final : public piattaforma::ClienteHttp {
 public:
  // Holds copies, so a request can still be inspected after the call that built it has returned.
  std::vector<RichiestaHttp> richieste;
  std::unique_ptr<piattaforma::RispostaHttp> invia(const RichiestaHttp& r) override {
    richieste.push_back(r);
    return std::make_unique<RispostaFinta>(200);
  }
};

class FabbricaFinta final : public piattaforma::FabbricaHttp {
 public:
  // When set, crea fails with this text as its error.
  std::optional<std::string> guasto;
  std::vector<piattaforma::ImpostazioniHttp> create;
  std::expected<std::unique_ptr<piattaforma::ClienteHttp>, Errore> crea(
      const piattaforma::ImpostazioniHttp& i) override {
    // Recorded before the failure check, so a refused creation is counted as well.
    create.push_back(i);
    if (guasto) return std::unexpected(*guasto);
    return std::make_unique<ClienteRegistra>();
  }
};

// Answers each host from a table and records the probes.
class ReteFinta final : public piattaforma::Rete {
 public:
  // Searched from the front, so the first entry for a host wins. A host not listed here gets
  // non_risolto.
  std::vector<std::pair<std::string, EsitoSonda>> esiti;
  std::vector<std::tuple<std::string, std::uint16_t, piattaforma::Durata>> sonde;
  EsitoSonda sonda(std::string_view host, std::uint16_t porta,
                   piattaforma::Durata limite) override {
    // Copies the host into a string because the view may not live as long as the record.
    sonde.emplace_back(std::string(host), porta, limite);
    for (const auto& [h, esito] : esiti) {
      if (h == host) return esito;
    }
    return EsitoSonda::non_risolto;
  }
};

// Compares names exactly, including case, and returns the first match. nullopt separates an absent
// header from one with an empty value.
std::optional<std::string> intestazione(const RichiestaHttp& r, std::string_view nome) {
  for (const auto& [n, v] : r.intestazioni) {
    if (n == nome) return v;
  }
  return std::nullopt;
}

TEST(Servizio, IndirizzoBase) {
  struct Caso {
    std::optional<std::string> qoz_url;
    std::string atteso;
  };
  // Slashes are stripped from the end and kept elsewhere, so "a//b//" becomes "a//b". The value is
  // not checked for being an address. The default applies when the variable is unset or not UTF-8;
  // an empty value, or one made of slashes, gives an empty base.
  const Caso casi[] = {
      {std::nullopt, "https://account.qoz.example"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080"},
      {"https://h.example/base/", "https://h.example/base"},
      {"https://h.example/a//b//", "https://h.example/a//b"},
      {"non un indirizzo", "non un indirizzo"},
      {"///", ""},
      {"", ""},
      {"http://h\xFF.example/", "https://account.qoz.example"},  // not UTF-8: not set
  };
  for (const Caso& c : casi) {
    finti::SistemaFinto sistema;
    if (c.qoz_url) sistema.imposta_variabile("QOZ_URL", *c.qoz_url);
    EXPECT_EQ(indirizzo_base(sistema), c.atteso) << c.qoz_url.value_or("(non impostato)");
  }
}

TEST(Servizio, ImpostazioniDelClient) {
  FabbricaFinta fabbrica;
  ASSERT_TRUE(client_http(fabbrica).has_value());
  ASSERT_EQ(fabbrica.create.size(), 1u);
  const auto& i = fabbrica.create[0];
  EXPECT_EQ(i.limite_connessione, std::chrono::seconds(10));
  EXPECT_EQ(i.limite_testa, std::chrono::seconds(25));
  EXPECT_EQ(i.limite_corpo, std::chrono::seconds(25));
  EXPECT_EQ(i.limite_lettura, std::chrono::milliseconds(0));
  EXPECT_EQ(i.user_agent, std::optional<std::string>("QOZ-Account/0.3.1"));
  EXPECT_EQ(i.max_redirezioni, 10);

  // The factory's own error text is replaced by the fixed "client http", which is what callers of
  // client_http get to see.
  fabbrica.guasto = "TLS non disponibile";
  auto fallito = client_http(fabbrica);
  ASSERT_FALSE(fallito.has_value());
  EXPECT_EQ(fallito.error(), "client http");
}

TEST(Servizio, RichiestaPostConTokenECorpoCompattoOrdinato) {
  finti::SistemaFinto sistema;
  // The two trailing slashes check that joining base and path leaves a single slash between them.
  sistema.imposta_variabile("QOZ_URL", "http://127.0.0.1:9//");
  ClienteRegistra client;
  // The keys are given out of order so that the expected body proves the sorting: "Z" sorts before
  // lower-case letters, "é" after them because of its first byte 0xC3, and the nested product is
  // sorted too.
  const nlohmann::json corpo = {
      {"sistema", "Linux"},
      {"ramGb", 16},
      {"prodotti", nlohmann::json::array({{{"versione", "1.0"}, {"slug", "a"}}})},
      {"Z", "maiuscola prima"},
      {"\xC3\xA9", "non ASCII dopo"},
      {"processore", "CPU \"x\""}};
  auto r = richiesta_post(client, sistema, "/api/v1/battito", "tok \t\xC3\xA8", corpo);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(client.richieste.size(), 1u);
  const RichiestaHttp& q = client.richieste[0];
  EXPECT_EQ(q.metodo, "POST");
  EXPECT_EQ(q.indirizzo, "http://127.0.0.1:9/api/v1/battito");
  // The tab and the non-ASCII bytes of the token must reach the header unchanged.
  EXPECT_EQ(intestazione(q, "Authorization"), std::optional<std::string>("Bearer tok \t\xC3\xA8"));
  EXPECT_EQ(intestazione(q, "Content-Type"), std::optional<std::string>("application/json"));
  EXPECT_EQ(
      q.corpo,
      std::optional<std::string>(
          R"({"Z":"maiuscola prima","processore":"CPU \"x\"","prodotti":[{"slug":"a","versione":"1.0"}],"ramGb":16,"sistema":"Linux","é":"non ASCII dopo"})"));
}

TEST(Servizio, RichiestaGetSenzaCorpoESenzaToken) {
  finti::SistemaFinto sistema;
  ClienteRegistra client;
  // Without QOZ_URL the default base is used, and without a token no Authorization header is
  // added; the GET then carries no headers at all. The POST still sends a body, "{}", for an empty
  // object.
  ASSERT_NE(richiesta_get(client, sistema, "/api/v1/io", std::nullopt), nullptr);
  ASSERT_NE(richiesta_post(client, sistema, "/api/v1/collegamento", std::nullopt,
                           nlohmann::json::object()),
            nullptr);
  ASSERT_EQ(client.richieste.size(), 2u);
  EXPECT_EQ(client.richieste[0].metodo, "GET");
  EXPECT_EQ(client.richieste[0].indirizzo, "https://account.qoz.example/api/v1/io");
  EXPECT_FALSE(client.richieste[0].corpo.has_value());
  EXPECT_TRUE(client.richieste[0].intestazioni.empty());
  EXPECT_EQ(client.richieste[1].corpo, std::optional<std::string>("{}"));
  EXPECT_FALSE(intestazione(client.richieste[1], "Authorization").has_value());
}

TEST(Servizio, TokenNonInviabileNonMandaNulla) {
  struct Caso {
    std::string token;
    bool inviabile;
  };
  // Control characters refuse a token, from 0x00 to 0x1F and 0x7F, with tab as the exception. The
  // explicit length 3 is needed to get the NUL into the string, since a plain literal would end at
  // "a". An empty token may be sent.
  const Caso casi[] = {
      {"abc", true},          {"", true},       {"a\tb", true},
      {"\xC3\xA0\xFF", true},  // bytes above 0x7F are not control characters
      {"a\rb", false},        {"a\nb", false},  {std::string("a\0b", 3), false},
      {"a\x1F", false},       {"a\x7F", false},
  };
  for (const Caso& c : casi) {
    EXPECT_EQ(token_inviabile(c.token), c.inviabile) << c.token;
    finti::SistemaFinto sistema;
    ClienteRegistra client;
    const bool get = richiesta_get(client, sistema, "/api/v1/io", c.token) != nullptr;
    const bool post = richiesta_post(client, sistema, "/api/v1/scollega", c.token,
                                     nlohmann::json::object()) != nullptr;
    EXPECT_EQ(get, c.inviabile) << c.token;
    EXPECT_EQ(post, c.inviabile) << c.token;
    // Two requests are the GET and the POST of this row. For a refused token both calls return
    // null without reaching the client.
    EXPECT_EQ(client.richieste.size(), c.inviabile ? 2u : 0u) << c.token;
  }
}

TEST(Servizio, CorpoConTestoNonUtf8NonSollevaEccezioni) {
  finti::SistemaFinto sistema;
  ClienteRegistra client;
  // By default nlohmann::json throws when dumping invalid UTF-8. Here the stray byte must instead
  // come out as U+FFFD, the bytes EF BF BD.
  auto r = richiesta_post(client, sistema, "/p", std::nullopt, {{"nome", "PC\xFF"}});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(client.richieste.at(0).corpo,
            std::optional<std::string>("{\"nome\":\"PC\xEF\xBF\xBD\"}"));
}

TEST(Servizio, RegolaDellEsito) {
  struct Caso {
    std::optional<int> stato;  // nullopt: no answer
    bool corpo_letto;
    std::optional<std::string> qoz_internet;
    std::optional<Problema> atteso;
  };
  // With no answer, the connectivity check decides: reachable blames the server, otherwise the
  // connection. Status 200 to 299 is no problem if the body was read, and a server problem if it
  // was not. 401 means the account whether or not the body was read. Other statuses, including 403
  // and the neighbours 199 and 300, count as the server.
  const Caso casi[] = {
      {std::nullopt, true, "si", Problema::server},
      {std::nullopt, true, "no", Problema::connessione},
      {std::nullopt, false, "", Problema::connessione},
      {200, true, std::nullopt, std::nullopt},
      {204, true, std::nullopt, std::nullopt},
      {299, true, std::nullopt, std::nullopt},
      {200, false, std::nullopt, Problema::server},
      {401, true, std::nullopt, Problema::account},
      {401, false, std::nullopt, Problema::account},
      {404, true, std::nullopt, Problema::server},
      {500, true, std::nullopt, Problema::server},
      {300, true, std::nullopt, Problema::server},
      {199, true, std::nullopt, Problema::server},
      {403, true, std::nullopt, Problema::server},
  };
  for (const Caso& c : casi) {
    finti::SistemaFinto sistema;
    if (c.qoz_internet) sistema.imposta_variabile("QOZ_INTERNET", *c.qoz_internet);
    ReteFinta rete;
    piattaforma::Porte porte;
    porte.sistema = &sistema;
    porte.rete = &rete;
    // Stays empty when there was no answer, which becomes the null pointer passed below. Its scope
    // keeps the response alive during the call.
    std::optional<RispostaFinta> risposta;
    if (c.stato) risposta.emplace(*c.stato);
    EXPECT_EQ(problema_da_esito(porte, risposta ? &*risposta : nullptr, c.corpo_letto), c.atteso)
        << c.stato.value_or(-1);
    // Only a missing answer probes, and QOZ_INTERNET keeps the probe off the network.
    EXPECT_TRUE(rete.sonde.empty());
  }
}

TEST(Servizio, SondaConQozInternet) {
  struct Caso {
    std::string valore;
    bool atteso;
  };
  // Once the variable is set, exactly "si" means reachable; other case, an accent, a trailing
  // space or an empty value all mean unreachable.
  const Caso casi[] = {
      {"si", true}, {"Si", false},  {"SI", false}, {"s\xC3\xAC", false},
      {"", false},  {"si ", false}, {"no", false},
  };
  for (const Caso& c : casi) {
    finti::SistemaFinto sistema;
    sistema.imposta_variabile("QOZ_INTERNET", c.valore);
    ReteFinta rete;
    // The network would report a connection here, so a false result shows that the variable
    // overrides it.
    rete.esiti = {{"www.google.com", EsitoSonda::connesso}};
    piattaforma::Porte porte;
    porte.sistema = &sistema;
    porte.rete = &rete;
    EXPECT_EQ(internet_raggiungibile(porte), c.atteso) << c.valore;
    EXPECT_TRUE(rete.sonde.empty()) << c.valore;
  }
}

TEST(Servizio, SondaSulleDestinazioni) {
  using E = EsitoSonda;
  struct Caso {
    E primo;
    E secondo;
    bool atteso;
    std::size_t sonde;
  };
  // Destinations are tried in order until one connects. A first success therefore costs one probe,
  // while either kind of failure moves on to the second.
  const Caso casi[] = {
      {E::connesso, E::connesso, true, 1},         {E::non_connesso, E::connesso, true, 2},
      {E::non_risolto, E::connesso, true, 2},      {E::non_connesso, E::non_risolto, false, 2},
      {E::non_risolto, E::non_connesso, false, 2},
  };
  for (const Caso& c : casi) {
    finti::SistemaFinto sistema;
    sistema.imposta_variabile("QOZ_INTERNET", "\xFF");  // not UTF-8: counts as not set
    ReteFinta rete;
    rete.esiti = {{"uno.example", c.primo}, {"due.example", c.secondo}};
    piattaforma::Porte porte;
    porte.sistema = &sistema;
    porte.rete = &rete;
    const DestinazioneSonda destinazioni[] = {{"uno.example", 443}, {"due.example", 443}};
    EXPECT_EQ(internet_raggiungibile(porte, destinazioni), c.atteso);
    // Must stop the test on a mismatch, because the lines below index into the list of probes.
    ASSERT_EQ(rete.sonde.size(), c.sonde);
    EXPECT_EQ(std::get<0>(rete.sonde[0]), "uno.example");
    for (const auto& [host, porta, limite] : rete.sonde) {
      EXPECT_EQ(porta, 443);
      EXPECT_EQ(limite, std::chrono::seconds(5));
    }
    if (c.sonde == 2) {
      EXPECT_EQ(std::get<0>(rete.sonde[1]), "due.example");
    }
  }
}

TEST(Servizio, SondaPredefinitaSuDueHostNoti) {
  finti::SistemaFinto sistema;
  ReteFinta rete;  // resolves nothing: no real traffic
  piattaforma::Porte porte;
  porte.sistema = &sistema;
  porte.rete = &rete;
  EXPECT_FALSE(internet_raggiungibile(porte));
  ASSERT_EQ(rete.sonde.size(), 2u);
  EXPECT_NE(std::get<0>(rete.sonde[0]), std::get<0>(rete.sonde[1]));

  // No answer with an unreachable internet is a connection problem.
  EXPECT_EQ(problema_da_esito(porte, nullptr), Problema::connessione);
  // The first default host is still missing from the table and fails to resolve, so the second one
  // alone is enough to count as online. The same missing answer then becomes a server problem.
  rete.esiti = {{std::string(DESTINAZIONI_SONDA[1].host), EsitoSonda::connesso}};
  EXPECT_EQ(problema_da_esito(porte, nullptr), Problema::server);
}

// A body that honours the reader's byte limit as the port promises, or a broken read.
class RispostaConCorpo final : public piattaforma::RispostaHttp {
 public:
  explicit RispostaConCorpo(std::expected<std::string, Errore> corpo) : corpo_(std::move(corpo)) {}
  int stato() const override { return 200; }
  // Cuts the body to the limit and moves it out, so one object can be read once.
  std::expected<std::string, Errore> leggi_corpo(std::size_t limite) override {
    limite_chiesto = limite;
    if (corpo_ && corpo_->size() > limite) corpo_->resize(limite);
    return std::move(corpo_);
  }
  // Keeps the last limit asked for, so the test can check the request as well as the result.
  std::size_t limite_chiesto = 0;

 private:
  std::expected<std::string, Errore> corpo_;
};

TEST(Servizio, CorpoDelServizioFinoAQuattroMiB) {
  // The reader asks for LIMITE_BYTE_RISPOSTA + 1 bytes. A body exactly at the limit comes back at
  // that length and is accepted; a longer one comes back one byte over, which reveals the excess
  // without loading the rest. A body three times the limit thus looks the same as one that is a
  // single byte over.
  const struct {
    const char* nome;
    std::expected<std::string, Errore> corpo;
    bool letto;
  } casi[] = {
      {"vuoto", std::string(), true},
      {"al_limite", std::string(LIMITE_BYTE_RISPOSTA, 'x'), true},
      {"un_byte_oltre", std::string(LIMITE_BYTE_RISPOSTA + 1, 'x'), false},
      {"molto_oltre", std::string(3 * LIMITE_BYTE_RISPOSTA, 'x'), false},
      {"lettura_guasta", std::unexpected(Errore("interrotta")), false},
  };
  EXPECT_EQ(LIMITE_BYTE_RISPOSTA, 4u * 1024 * 1024);
  for (const auto& c : casi) {
    // Passes a copy, because reading moves the body out of the response and c.corpo is needed for
    // the comparison below.
    RispostaConCorpo risposta(c.corpo);
    const auto corpo = leggi_corpo_servizio(risposta);
    EXPECT_EQ(corpo.has_value(), c.letto) << c.nome;
    if (corpo) {
      EXPECT_EQ(*corpo, *c.corpo) << c.nome;
    }
    // The adapter is never asked for more than one byte past the cap.
    EXPECT_EQ(risposta.limite_chiesto, LIMITE_BYTE_RISPOSTA + 1) << c.nome;
  }
}

TEST(Servizio, AperturaNelBrowser) {
  struct Caso {
    std::optional<std::string> qoz_url;
    std::string indirizzo;
    bool aperto;
  };
  const std::string b = "https://account.qoz.example";
  const Caso casi[] = {
      {std::nullopt, b, true},
      {std::nullopt, b + "/", true},
      {std::nullopt, b + "/collega/ABC?x=1", true},
      {std::nullopt, b + ".evil.example/", false},
      {std::nullopt, b + "x", false},
      {std::nullopt, b + "?x", false},
      {std::nullopt, "http://account.qoz.example/", false},
      {std::nullopt, "https://Account.qoz.example/", false},
      {std::nullopt, "https://account.qoz.exampl", false},
      {std::nullopt, "", false},
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080/collega/1", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:80801/", false},
      {"http://127.0.0.1:8080/base", "http://127.0.0.1:8080/basex", false},
      {"http://127.0.0.1:8080/base", "http://127.0.0.1:8080/base/y", true},
      // Only absolute web addresses, whatever the base: a local path, another scheme, no host.
      {"", "/etc/passwd", false},
      {"/", "/etc/passwd", false},
      {"", "file:///etc/passwd", false},
      {"", "", false},
      {"file://", "file:///etc/passwd", false},
      {"javascript:", "javascript:/alert(1)", false},
      {"http:", "http:/etc/passwd", false},
      {"https://", "https:///etc/passwd", false},
      {"https://", "https://?x", false},
      {"https://a.example", "https://a.example/ x", false},
      {"https://a.example", "https://a.example/\n", false},
      {"HTTPS://A.example", "HTTPS://A.example/p", true},
      {"", "http://127.0.0.1:8080/collega/1", false},  // an empty base opens nothing
  };
  for (const Caso& c : casi) {
    finti::SistemaFinto sistema;
    if (c.qoz_url) sistema.imposta_variabile("QOZ_URL", *c.qoz_url);
    apri_nel_browser(sistema, c.indirizzo);
    const auto aperti = sistema.indirizzi_aperti();
    if (c.aperto) {
      // Compares the whole list, so the address must be opened once and passed on unchanged.
      EXPECT_EQ(aperti, std::vector<std::string>{c.indirizzo}) << c.indirizzo;
    } else {
      EXPECT_TRUE(aperti.empty()) << c.indirizzo;
    }
  }
}

TEST(Servizio, SenzaBrowserNonApreNulla) {
  // Presence is what counts: an empty value and even "no" keep the browser closed.
  for (const std::string valore : {"", "1", "no"}) {
    finti::SistemaFinto sistema;
    sistema.imposta_variabile("QOZ_SENZA_BROWSER", valore);
    apri_nel_browser(sistema, "https://account.qoz.example/");
    EXPECT_TRUE(sistema.indirizzi_aperti().empty()) << valore;
  }
  // A value that is not UTF-8 counts as not set.
  finti::SistemaFinto sistema;
  sistema.imposta_variabile("QOZ_SENZA_BROWSER", "\xFF");
  apri_nel_browser(sistema, "https://account.qoz.example/");
  EXPECT_EQ(sistema.indirizzi_aperti().size(), 1u);
}

}  // namespace
}  // namespace qoz
