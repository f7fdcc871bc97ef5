// The curl adapter and the account-server request conventions against a small HTTP server on
// 127.0.0.1, started inside each test.
#include "piattaforma/linux/http_curl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agente/servizio.h"
#include "rete_locale.h"
#include "risolutore_muto.h"
#include "sistema_finto.h"

namespace qoz::piattaforma::os_linux {
namespace {

using namespace std::chrono_literals;
using Tempo = std::chrono::steady_clock;

// A copy of one request, kept because httplib's own Request is gone once the handler returns.
struct Ricevuta {
  std::string metodo;
  std::string percorso;
  httplib::Headers intestazioni;
  std::string corpo;

  // Header names match whatever their case, as httplib::Headers compares them that way. The
  // "(assente)" marker tells a missing header from one sent with an empty value.
  std::string intestazione(const std::string& nome) const {
    auto it = intestazioni.find(nome);
    return it == intestazioni.end() ? "(assente)" : it->second;
  }
};

// send may accept part of the data, so the loop drops what went out and sends the rest. False
// means that the peer left or the send failed, and handlers use it to stop early.
bool invia_tutto(int fd, std::string_view byte) {
  while (!byte.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test process, and several tests make the client hang up early.
    const ssize_t n = ::send(fd, byte.data(), byte.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    byte.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The request's head as sent (up to the blank line), or what came within two seconds.
std::string leggi_testa(int fd) {
  std::string testa;
  char c = 0;
  while (testa.find("\r\n\r\n") == std::string::npos) {
    pollfd attesa{fd, POLLIN, 0};
    // Reads one byte at a time so that nothing after the blank line is taken from the socket. The
    // 2000 ms limit applies to each byte, and a closed connection ends the loop too.
    if (::poll(&attesa, 1, 2000) <= 0 || ::recv(fd, &c, 1, 0) != 1) break;
    testa += c;
  }
  return testa;
}

// A loopback server of our own, for answers that cpp-httplib cannot give (a head that trickles,
// a proxy, any length announced): each connection goes to `gestisci` on the server's thread,
// one at a time; `fermo` turns true when the test ends.
class ServerGrezzo {
 public:
  using Gestore = std::function<void(int fd, const std::atomic<bool>& fermo)>;

  // Opens the listening socket on the calling thread, so the port is known and connections queue
  // up before the constructor returns. A failure is recorded with ADD_FAILURE, since ASSERT cannot
  // be used in a constructor, and no thread is started.
  explicit ServerGrezzo(Gestore gestisci) : gestisci_(std::move(gestisci)) {
    ascolto_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel for a free one; getsockname below writes the chosen port
    // back into the same struct.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (ascolto_ < 0 || ::bind(ascolto_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(ascolto_, 8) != 0 ||
        ::getsockname(ascolto_, reinterpret_cast<sockaddr*>(&a), &l) != 0) {
      ADD_FAILURE() << "server di prova non avviato";
      return;
    }
    porta_ = ntohs(a.sin_port);
    filo_ = std::thread([this] {
      while (!fermo_) {
        pollfd attesa{ascolto_, POLLIN, 0};
        // The 20 ms limit lets the loop look at fermo_ again when nobody connects. With an endless
        // poll the destructor's join would hang.
        if (::poll(&attesa, 1, 20) <= 0) continue;
        const int fd = ::accept4(ascolto_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Runs on this thread, so the next connection waits for it to return, and so does the
        // destructor. A long handler has to watch fermo_.
        gestisci_(fd, fermo_);
        ::close(fd);
      }
    });
  }
  // The order matters: raise the flag, wait for the thread, then close the socket, which the
  // thread polls until it ends. joinable() is false when the constructor gave up early.
  ~ServerGrezzo() {
    fermo_ = true;
    if (filo_.joinable()) filo_.join();
    if (ascolto_ >= 0) ::close(ascolto_);
  }
  // The thread captures this, so the object must stay at one address; deleting the copy operations
  // also rules out moves.
  ServerGrezzo(const ServerGrezzo&) = delete;
  ServerGrezzo& operator=(const ServerGrezzo&) = delete;

  std::string indirizzo() const { return "http://127.0.0.1:" + std::to_string(porta_); }

 private:
  Gestore gestisci_;
  std::atomic<bool> fermo_{false};
  int ascolto_ = -1;
  int porta_ = 0;
  std::thread filo_;
};

// Fixture with a cpp-httplib server on its own thread, one route for each behaviour the client has
// to cope with. The handlers run on the server's threads and share ricevute_ and rilasciato_ with
// the test under m_. Handlers that stall wait in attendi_rilascio until TearDown lets them go.
class HttpCurl : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy variables from the machine's environment could send the loopback requests elsewhere.
    qoz::test::senza_proxy();
    auto registra = [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The request is recorded before the answer goes out, so a test that holds its response
        // finds it in ricevute().
        std::lock_guard l(m_);
        ricevute_.push_back({req.method, req.path, req.headers, req.body});
      }
      res.set_content("ok", "text/plain");
    };
    server_.Get(R"(/api/.*)", registra);
    server_.Post(R"(/api/.*)", registra);
    // Answers with the status named in the path: /stato/404 gives status 404 and the body "corpo
    // 404".
    server_.Get(R"(/stato/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("corpo " + std::string(req.matches[1]), "text/plain");
    });
    // Holds back the whole answer, status line included, since httplib sends the head after the
    // handler returns.
    server_.Get("/lento", [this](const httplib::Request&, httplib::Response& res) {
      attendi_rilascio();
      res.set_content("tardi", "text/plain");
    });
    // Sends the head and five bytes, then falls silent: the client has a status but a body that
    // does not end. Returning false drops the connection.
    server_.Get("/stallo", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& s) {
        s.write("parte", 5);
        attendi_rilascio();
        return false;
      });
    });
    // n pieces of one byte, one every m milliseconds.
    server_.Get(R"(/goccia/(\d+)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      const auto pausa = std::chrono::milliseconds(std::stoi(req.matches[2]));
      // httplib calls this again and again with the number of bytes already written as offset. For
      // /goccia/4/60 it writes at offsets 0 to 3, and at offset 4 done() closes the body.
      res.set_chunked_content_provider("text/plain",
                                       [n, pausa](std::size_t offset, httplib::DataSink& s) {
                                         if (offset >= static_cast<std::size_t>(n)) {
                                           s.done();
                                           return true;
                                         }
                                         // The pause comes before the byte, so the first byte is
                                         // late too: four pieces at 60 ms take about 240 ms in
                                         // all.
                                         std::this_thread::sleep_for(pausa);
                                         s.write("x", 1);
                                         return true;
                                       });
    });
    server_.Get(R"(/grande/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
    });
    // The number in the path is the count of redirects left: /redir/2 leads to /redir/1, then to
    // /redir/0, which answers "arrivato".
    server_.Get(R"(/redir/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n > 0) {
        res.set_redirect("/redir/" + std::to_string(n - 1));
      } else {
        res.set_content("arrivato", "text/plain");
      }
    });
    server_.Get("/verso-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/hostname");
    });
    server_.Get("/senza-location", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_content("niente", "text/plain");
    });
    // Announces 100 bytes, sends 10 and drops the connection by returning false.
    server_.Get("/rotto", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "text/plain",
                               [](std::size_t, std::size_t, httplib::DataSink& s) {
                                 s.write("0123456789", 10);
                                 return false;
                               });
    });
    // Binding is separate from listening so that the port is known here, before the server thread
    // exists.
    porta_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(porta_, 0);
    filo_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only reaches a server that is already running.
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    base_ = "http://127.0.0.1:" + std::to_string(porta_);
  }

  // Handlers that wait for the release are let go before the server stops; otherwise the join
  // would last until their 10 s limit ran out.
  void TearDown() override {
    {
      // The flag changes under the mutex, so a handler cannot test it, miss the notification and
      // then go to sleep.
      std::lock_guard l(m_);
      rilasciato_ = true;
    }
    cv_.notify_all();
    server_.stop();
    // googletest calls TearDown even after a fatal failure in SetUp, when the thread may not have
    // been started.
    if (filo_.joinable()) filo_.join();
  }

  void attendi_rilascio() {
    std::unique_lock l(m_);
    // The predicate covers a release that came before the wait as well as spurious wakeups. The 10
    // s limit keeps a handler from blocking for good.
    cv_.wait_for(l, 10s, [this] { return rilasciato_; });
  }

  // Returns a copy made under the lock, so a test can go through it while the server is still
  // running.
  std::vector<Ricevuta> ricevute() {
    std::lock_guard l(m_);
    return ricevute_;
  }

  // Base settings for the tests: one second for each phase, and no separate limit on single reads.
  // A test shortens just the limit it examines, so a timeout can be put down to that one.
  static ImpostazioniHttp brevi() {
    ImpostazioniHttp i;
    i.limite_connessione = 1000ms;
    i.limite_testa = 1000ms;
    i.limite_corpo = 1000ms;
    i.limite_lettura = 0ms;
    return i;
  }

  // Uses EXPECT because ASSERT needs a function that returns void; a failed creation gives a null
  // pointer.
  std::unique_ptr<ClienteHttp> client(const ImpostazioniHttp& i = brevi()) {
    auto c = fabbrica_.crea(i);
    EXPECT_TRUE(c.has_value());
    return c ? std::move(*c) : nullptr;
  }

  std::unique_ptr<RispostaHttp> get(ClienteHttp& c, const std::string& percorso) {
    return c.invia({"GET", base_ + percorso, {}, std::nullopt});
  }

  httplib::Server server_;
  std::thread filo_;
  int porta_ = 0;
  std::string base_;
  FabbricaHttpCurl fabbrica_;
  // Guards rilasciato_ and ricevute_, the state that the server's threads share with the test.
  std::mutex m_;
  std::condition_variable cv_;
  bool rilasciato_ = false;
  std::vector<Ricevuta> ricevute_;
};

TEST_F(HttpCurl, RichiestaDelServizioVistaDalServer) {
  finti::SistemaFinto sistema;
  // The trailing slashes must go when the path is joined: the server has to see /api/v1/battito
  // with a single slash in front.
  sistema.imposta_variabile("QOZ_URL", base_ + "///");
  auto c = client_http(fabbrica_);
  ASSERT_TRUE(c.has_value());
  const nlohmann::json corpo = {{"sistema", "Linux"},
                                {"ramGb", 8},
                                {"processore", "CPU"},
                                {"prodotti", nlohmann::json::array()}};
  auto post = richiesta_post(**c, sistema, "/api/v1/battito", "t0k.en", corpo);
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->stato(), 200);
  EXPECT_EQ(post->leggi_corpo(), "ok");
  // The same client without a token or body: nothing of the POST before it, such as Authorization
  // or Content-Type, may carry over.
  auto get = richiesta_get(**c, sistema, "/api/v1/io", std::nullopt);
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get->stato(), 200);

  const auto r = ricevute();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].metodo, "POST");
  EXPECT_EQ(r[0].percorso, "/api/v1/battito");
  EXPECT_EQ(r[0].intestazione("User-Agent"), "QOZ-Account/0.3.1");
  EXPECT_EQ(r[0].intestazione("Authorization"), "Bearer t0k.en");
  EXPECT_EQ(r[0].intestazione("Content-Type"), "application/json");
  // nlohmann::json keeps object keys sorted, so the text is in alphabetical order and not in the
  // order written above.
  EXPECT_EQ(r[0].corpo, R"({"processore":"CPU","prodotti":[],"ramGb":8,"sistema":"Linux"})");
  EXPECT_EQ(r[1].metodo, "GET");
  EXPECT_EQ(r[1].percorso, "/api/v1/io");
  EXPECT_EQ(r[1].intestazione("User-Agent"), "QOZ-Account/0.3.1");
  EXPECT_EQ(r[1].intestazione("Authorization"), "(assente)");
  EXPECT_EQ(r[1].intestazione("Content-Type"), "(assente)");
  EXPECT_EQ(r[1].intestazione("Content-Length"), "(assente)");
  EXPECT_EQ(r[1].corpo, "");
}

TEST_F(HttpCurl, TokenConCaratteriDiControlloNonMandaNulla) {
  finti::SistemaFinto sistema;
  sistema.imposta_variabile("QOZ_URL", base_);
  auto c = client_http(fabbrica_);
  ASSERT_TRUE(c.has_value());
  // Sent as it is, the line break would end the Authorization line and make X-Iniettata a header
  // of its own.
  EXPECT_EQ(richiesta_get(**c, sistema, "/api/v1/io", "a\r\nX-Iniettata: 1"), nullptr);
  // 0x7F is the DEL character, a control character above the printable range; a check for values
  // below 0x20 alone would let it through.
  EXPECT_EQ(richiesta_post(**c, sistema, "/api/v1/battito", "a\x7F", nlohmann::json::object()),
            nullptr);
  // The adapter refuses such headers on its own too.
  EXPECT_EQ((*c)->invia({"GET", base_ + "/api/x", {{"X-Prova", "a\nb"}}, std::nullopt}), nullptr);
  // Here it is the name that is wrong: a header name cannot contain a space.
  EXPECT_EQ((*c)->invia({"GET", base_ + "/api/x", {{"X Prova", "a"}}, std::nullopt}), nullptr);
  // The explicit length 3 keeps the NUL inside the string; built from the literal alone, it would
  // stop at "a".
  EXPECT_EQ(
      (*c)->invia({"GET", base_ + "/api/x", {{"X-Prova", std::string("a\0b", 3)}}, std::nullopt}),
      nullptr);
  // A null result could also follow a request that went out and failed; the empty list shows that
  // nothing was sent.
  EXPECT_TRUE(ricevute().empty());
}

TEST_F(HttpCurl, SenzaUserAgentNonNeMandaUno) {
  // The download's settings: no user agent of the client's own.
  auto c = client();
  auto r = c->invia({"GET", base_ + "/api/scarica", {}, std::nullopt});
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(ricevute().size(), 1u);
  EXPECT_EQ(ricevute()[0].intestazione("User-Agent"), "(assente)");
  EXPECT_EQ(ricevute()[0].intestazione("Authorization"), "(assente)");
}

TEST_F(HttpCurl, StatoECorpoDiOgniRisposta) {
  auto c = client();
  for (int stato : {200, 204, 401, 404, 500}) {
    auto r = get(*c, "/stato/" + std::to_string(stato));
    ASSERT_NE(r, nullptr) << stato;
    EXPECT_EQ(r->stato(), stato);
    auto corpo = r->leggi_corpo();
    ASSERT_TRUE(corpo.has_value()) << stato;
    // The route sets a body for 204 as well, but a 204 response carries none over HTTP, so an
    // empty string is expected. That is a successful read, unlike the second one below.
    EXPECT_EQ(*corpo, stato == 204 ? "" : "corpo " + std::to_string(stato));
    EXPECT_FALSE(r->leggi_corpo().has_value());  // at most once
  }
  // A 3xx without Location is the final answer.
  auto r = get(*c, "/senza-location");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->stato(), 302);
}

TEST_F(HttpCurl, RispostaNonLettaSiChiudeSenzaAttese) {
  auto c = client();
  const auto inizio = Tempo::now();
  {
    auto r = get(*c, "/grande/5000000");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->stato(), 200);
  }
  // The inner block ends before this check, so the measured time includes destroying a response
  // whose 5,000,000 bytes were not read.
  EXPECT_LT(Tempo::now() - inizio, 500ms);
}

TEST_F(HttpCurl, NessunaRisposta) {
  // A port that refuses: bound, never listened on.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t l = sizeof a;
  // Reads back the port the kernel chose. The socket stays open until the end of the test, so no
  // other program can take the port and answer on it.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l), 0);
  const std::string rifiuta = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";

  // Without a scheme curl would guess http:// and send these to the test's own server.
  const std::string senza_schema = "127.0.0.1:" + std::to_string(porta_) + "/api/x";
  const std::string nome_senza_schema = "localhost:" + std::to_string(porta_) + "/api/x";

  auto c = client();
  // A refused port, texts that are no address, schemes other than http and https, and addresses
  // with no scheme at all must all end the same way, with no response.
  for (const std::string& indirizzo :
       {rifiuta, std::string("nonunindirizzo"), std::string("non un indirizzo"),
        std::string("ftp://127.0.0.1:1/"), std::string("file:///etc/hostname"), std::string(""),
        senza_schema, nome_senza_schema, "//127.0.0.1:" + std::to_string(porta_) + "/api/x"}) {
    const auto inizio = Tempo::now();
    EXPECT_EQ(c->invia({"GET", indirizzo, {}, std::nullopt}), nullptr) << indirizzo;
    // Half of the one-second limits in brevi(), so a request that merely ran into a timeout would
    // fail here.
    EXPECT_LT(Tempo::now() - inizio, 500ms) << indirizzo;
  }
  // The test's server would answer an unknown PUT with 404, so a null result means that the
  // adapter refused the method itself.
  EXPECT_EQ(c->invia({"PUT", base_ + "/api/x", {}, std::nullopt}), nullptr);
  // A GET with a body is refused as well, although the address is a good one.
  EXPECT_EQ(c->invia({"GET", base_ + "/api/x", {}, "corpo"}), nullptr);
  EXPECT_TRUE(ricevute().empty());
  ::close(fd);
}

TEST_F(HttpCurl, TestaLentaENessunaRisposta) {
  // The client's own limits, shortened a hundredfold: 250 ms for the head.
  FabbricaHttpCurl accorciata([](std::chrono::milliseconds d) { return d / 100; });
  finti::SistemaFinto sistema;
  sistema.imposta_variabile("QOZ_URL", base_);
  // client_http chooses its own limits; the factory above passes each through the function it was
  // given, so the real proportions are tested in a fraction of the time.
  auto c = client_http(accorciata);
  ASSERT_TRUE(c.has_value());
  const auto inizio = Tempo::now();
  auto r = (*c)->invia({"GET", base_ + "/lento", {}, std::nullopt});
  const auto durata = Tempo::now() - inizio;
  EXPECT_EQ(r, nullptr);
  // Ten milliseconds under the limit, to allow for timer rounding. The lower bound shows that the
  // wait ended on the limit and not on some earlier error.
  EXPECT_GE(durata, 240ms);
  EXPECT_LT(durata, 1000ms);

  // A head that trickles, one byte every 20 ms for up to 5 s, is never idle long: only a
  // deadline counted from sending ends the wait within the head's limit.
  ServerGrezzo goccia([](int fd, const std::atomic<bool>& fermo) {
    leggi_testa(fd);
    // 17 bytes of status line, 10 of header name and 250 of value make 277 bytes; at 20 ms each
    // they would take about 5.5 s. No blank line follows, so the head is not complete even then.
    const std::string testa = "HTTP/1.1 200 OK\r\nX-Goccia: " + std::string(250, 'g');
    for (const char b : testa) {
      // Stops as soon as the client hangs up or the test ends, so the server's destructor does not
      // wait for the remaining bytes.
      if (fermo || !invia_tutto(fd, std::string_view(&b, 1))) return;
      std::this_thread::sleep_for(20ms);
    }
  });
  const auto avvio_goccia = Tempo::now();
  auto g = (*c)->invia({"GET", goccia.indirizzo() + "/", {}, std::nullopt});
  const auto durata_goccia = Tempo::now() - avvio_goccia;
  EXPECT_EQ(g, nullptr);
  EXPECT_GE(durata_goccia, 240ms);
  EXPECT_LT(durata_goccia, 1000ms);
}

TEST_F(HttpCurl, CorpoBloccatoNonSiLegge) {
  ImpostazioniHttp i = brevi();
  // The only limit shortened here. The head comes at once, so the failure below belongs to the
  // body.
  i.limite_corpo = 200ms;
  auto c = client(i);
  auto r = get(*c, "/stallo");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->stato(), 200);
  // The clock starts after the head has arrived, so just the body read is measured.
  const auto inizio = Tempo::now();
  // Five bytes did arrive, but a body that is cut off is reported as an error and not handed over
  // in part.
  EXPECT_FALSE(r->leggi_corpo().has_value());
  const auto durata = Tempo::now() - inizio;
  EXPECT_GE(durata, 190ms);
  EXPECT_LT(durata, 800ms);
}

TEST_F(HttpCurl, CorpoInterrottoNonSiLegge) {
  auto c = client();
  auto r = get(*c, "/rotto");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->stato(), 200);
  // The connection closes after 10 of the 100 announced bytes; the short body must not pass for a
  // complete one.
  EXPECT_FALSE(r->leggi_corpo().has_value());
}

TEST_F(HttpCurl, LimiteDiOgniSingolaLettura) {
  // Download-like settings: no budget for the whole body, a limit for each read.
  ImpostazioniHttp i = brevi();
  // Zero means no limit on the whole body, not a limit that has already run out: the 240 ms body
  // below is read in full.
  i.limite_corpo = 0ms;
  i.limite_lettura = 150ms;
  auto c = client(i);

  // Four pieces 60 ms apart: 240 ms in all, yet no single wait reaches the limit.
  auto r = get(*c, "/goccia/4/60");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->leggi_corpo(), "xxxx");

  // One piece, then nothing: the single read times out.
  auto s = get(*c, "/stallo");
  ASSERT_NE(s, nullptr);
  const auto inizio = Tempo::now();
  // "parte" arrives at once, then 150 ms of silence end the read, far sooner than the server would
  // let go.
  EXPECT_FALSE(s->leggi_corpo().has_value());
  EXPECT_LT(Tempo::now() - inizio, 600ms);

  // The same slow body fails against a 120 ms budget for the whole read.
  ImpostazioniHttp j = brevi();
  // The last piece is due after about 240 ms, twice this budget, while each single wait of 60 ms
  // would fit in it.
  j.limite_corpo = 120ms;
  auto d = client(j);
  auto t = get(*d, "/goccia/4/60");
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->leggi_corpo().has_value());
}

// A body longer than the limit is cut there and still counts as a success, so the size read is the
// smaller of lunghezza and limite.
TEST_F(HttpCurl, LimiteDiByte) {
  auto c = client();
  struct Caso {
    std::size_t lunghezza;
    std::size_t limite;
    std::size_t letti;
  };
  // The cases cover a body far over the limit, one exactly at it, one a byte short, a limit of
  // zero and a large body read to its end.
  const Caso casi[] = {
      {3'000'000, 1000, 1000},           {1000, 1000, 1000}, {999, 1000, 999}, {3'000'000, 0, 0},
      {3'000'000, 3'000'000, 3'000'000},
  };
  for (const Caso& k : casi) {
    auto r = get(*c, "/grande/" + std::to_string(k.lunghezza));
    ASSERT_NE(r, nullptr);
    auto corpo = r->leggi_corpo(k.limite);
    ASSERT_TRUE(corpo.has_value()) << k.lunghezza << " " << k.limite;
    EXPECT_EQ(corpo->size(), k.letti);
  }
}

TEST_F(HttpCurl, Redirezioni) {
  ImpostazioniHttp i = brevi();
  i.max_redirezioni = 10;
  auto c = client(i);
  // Both ends of the allowed range: one redirect, and exactly the ten that max_redirezioni
  // permits.
  for (int n : {1, 10}) {
    auto r = get(*c, "/redir/" + std::to_string(n));
    ASSERT_NE(r, nullptr) << n;
    EXPECT_EQ(r->stato(), 200);
    EXPECT_EQ(r->leggi_corpo(), "arrivato");
  }
  // One redirect too many gives no response at all, not the last 302.
  EXPECT_EQ(get(*c, "/redir/11"), nullptr);
  // Redirects lead to http and https only.
  EXPECT_EQ(get(*c, "/verso-file"), nullptr);
}

TEST_F(HttpCurl, RispostaIntermediaNonConta) {
  // The server answers "100 Continue" before the final answer.
  auto c = client();
  // curl adds this header by itself only for large bodies, so for four bytes it is set by hand.
  auto r = c->invia({"POST", base_ + "/api/continua", {{"Expect", "100-continue"}}, "dati"});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->stato(), 200);
  EXPECT_EQ(r->leggi_corpo(), "ok");
  // One request with its body: the interim answer did not make the client send it twice.
  ASSERT_EQ(ricevute().size(), 1u);
  EXPECT_EQ(ricevute()[0].corpo, "dati");
}

// A proxy stand-in: records each request line and answers with its own name.
class ProxyFinto {
 public:
  // Answers the request itself instead of forwarding it, so the body tells the test which proxy
  // was used. A CONNECT gets a 403, which ends an https request before any TLS.
  explicit ProxyFinto(std::string nome)
      : nome_(std::move(nome)), server_([this](int fd, const std::atomic<bool>&) {
          const std::string testa = leggi_testa(fd);
          {
            // This runs on the thread of server_ while the test may be calling righe().
            std::lock_guard l(m_);
            righe_.push_back(testa.substr(0, testa.find("\r\n")));
          }
          const bool tunnel = testa.starts_with("CONNECT ");
          invia_tutto(
              fd, tunnel ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"
                         : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(nome_.size()) +
                               "\r\nConnection: close\r\n\r\n" + nome_);
        }) {}
  std::string indirizzo() const { return server_.indirizzo(); }
  std::vector<std::string> righe() {
    std::lock_guard l(m_);
    return righe_;
  }

 private:
  std::string nome_;
  std::mutex m_;
  std::vector<std::string> righe_;
  // Declared last because its constructor starts the thread that uses nome_, m_ and righe_. It is
  // also destroyed first, and its destructor joins the thread while those members still exist.
  ServerGrezzo server_;
};

TEST_F(HttpCurl, ProxyDaEntrambeLeGrafie) {
  ProxyFinto minuscolo("minuscolo"), maiuscolo("maiuscolo");
  // Names under .invalid are reserved and do not resolve, so an answer for this address must have
  // come through a proxy.
  const std::string remoto = "http://qoz-prova.invalid/api/x";
  const struct {
    const char* nome;
    std::vector<std::pair<const char*, std::string>> variabili;
    std::string indirizzo;
    std::string corpo;  // who answered; "ok" is the test's server, reached directly
  } casi[] = {
      {"solo_maiuscolo", {{"HTTP_PROXY", maiuscolo.indirizzo()}}, remoto, "maiuscolo"},
      {"solo_minuscolo", {{"http_proxy", minuscolo.indirizzo()}}, remoto, "minuscolo"},
      {"vince_il_minuscolo",
       {{"http_proxy", minuscolo.indirizzo()}, {"HTTP_PROXY", maiuscolo.indirizzo()}},
       remoto,
       "minuscolo"},
      {"minuscolo_vuoto_non_conta",
       {{"http_proxy", ""}, {"HTTP_PROXY", maiuscolo.indirizzo()}},
       remoto,
       "maiuscolo"},
      {"all_proxy_maiuscolo", {{"ALL_PROXY", maiuscolo.indirizzo()}}, remoto, "maiuscolo"},
      {"no_proxy_maiuscolo",
       {{"HTTP_PROXY", maiuscolo.indirizzo()}, {"NO_PROXY", "127.0.0.1"}},
       base_ + "/api/x",
       "ok"},
      {"no_proxy_minuscolo_vince",
       {{"HTTP_PROXY", maiuscolo.indirizzo()},
        {"no_proxy", "altro.example"},
        {"NO_PROXY", "127.0.0.1"}},
       base_ + "/api/x",
       "maiuscolo"},
  };
  // One client serves all the rows, so the variables must be read at each request and not once
  // when the client is made.
  auto c = client();
  for (const auto& k : casi) {
    SCOPED_TRACE(k.nome);
    // Clears what the previous row set; a leftover variable could decide this one.
    qoz::test::senza_proxy();
    for (const auto& [nome, valore] : k.variabili) ::setenv(nome, valore.c_str(), 1);
    auto r = c->invia({"GET", k.indirizzo, {}, std::nullopt});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->leggi_corpo(), k.corpo);
  }
  qoz::test::senza_proxy();
  // A proxy is asked for the whole address.
  ASSERT_FALSE(minuscolo.righe().empty());
  EXPECT_EQ(minuscolo.righe().front(), "GET " + remoto + " HTTP/1.1");

  // https: a tunnel through the lower-case proxy, which refuses it here.
  ProxyFinto tunnel_minuscolo("t"), tunnel_maiuscolo("T");
  ::setenv("https_proxy", tunnel_minuscolo.indirizzo().c_str(), 1);
  ::setenv("HTTPS_PROXY", tunnel_maiuscolo.indirizzo().c_str(), 1);
  // The 403 came from the proxy and not from the site, so it must not be returned as a response
  // with status 403.
  EXPECT_EQ(c->invia({"GET", "https://qoz-prova.invalid/", {}, std::nullopt}), nullptr);
  qoz::test::senza_proxy();
  // The address names no port, so the tunnel asks for 443, the https default. The comparison with
  // a one-element list also rules out a second attempt.
  EXPECT_EQ(tunnel_minuscolo.righe(),
            std::vector<std::string>{"CONNECT qoz-prova.invalid:443 HTTP/1.1"});
  EXPECT_TRUE(tunnel_maiuscolo.righe().empty());
}

// A body without a length, past the size at which the adapter stops growing one string,
// arrives whole and in order.
TEST_F(HttpCurl, CorpoLungoSenzaLunghezza) {
  constexpr std::size_t kPezzo = 1 << 20;
  // 150 pieces of 1 MiB, 150 MiB in all.
  constexpr std::size_t kPezzi = 150;
  std::string pezzo(kPezzo, '\0');
  // 251 does not divide the piece size or any power of two, so data shifted by a block of such a
  // size would not match the pattern.
  for (std::size_t i = 0; i < kPezzo; ++i) pezzo[i] = static_cast<char>(i % 251);
  // Declared after pezzo, which the handler uses by reference: the server is destroyed first and
  // its thread has ended before the string goes.
  ServerGrezzo server([&](int fd, const std::atomic<bool>&) {
    leggi_testa(fd);
    if (!invia_tutto(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    char dimensione[32];
    // Chunk sizes are written in hexadecimal, so 1 << 20 becomes "100000" before the line break.
    std::snprintf(dimensione, sizeof dimensione, "%zx\r\n", kPezzo);
    for (std::size_t k = 0; k < kPezzi; ++k) {
      // Stamps the piece with its number. 150 pieces fit in one byte without repeating, so a lost
      // or swapped piece shows up.
      pezzo[0] = static_cast<char>(k);
      if (!invia_tutto(fd, dimensione) || !invia_tutto(fd, pezzo) || !invia_tutto(fd, "\r\n")) {
        return;
      }
    }
    // A chunk of size zero ends the body; without it the read would count as cut off.
    invia_tutto(fd, "0\r\n\r\n");
  });
  ImpostazioniHttp i = brevi();
  i.limite_corpo = 60s;
  auto c = client(i);
  auto r = c->invia({"GET", server.indirizzo() + "/", {}, std::nullopt});
  ASSERT_NE(r, nullptr);
  const auto corpo = r->leggi_corpo();
  ASSERT_TRUE(corpo.has_value()) << corpo.error();
  ASSERT_EQ(corpo->size(), kPezzo * kPezzi);
  bool uguale = true;
  for (std::size_t k = 0; k < kPezzi && uguale; ++k) {
    // Checks the stamp, then the rest of the piece against the pattern. Byte 0 of pezzo is left
    // out because the server thread has overwritten it with later numbers.
    uguale = (*corpo)[k * kPezzo] == static_cast<char>(k) &&
             std::string_view(*corpo).substr(k * kPezzo + 1, kPezzo - 1) ==
                 std::string_view(pezzo).substr(1);
  }
  EXPECT_TRUE(uguale);
}

// An announced length that cannot be held is a failed read, never an abort.
TEST_F(HttpCurl, LunghezzaAnnunciataImpossibile) {
#ifdef __SANITIZE_ADDRESS__
  // The address sanitizer's allocator ends the process instead of failing the reservation.
  GTEST_SKIP() << "no failed reservation under the address sanitizer";
#endif
  // 2^60 and 2^63 - 1, the largest signed 64-bit value. Both are well-formed lengths, but no
  // string of that size can be allocated.
  for (const char* lunghezza : {"1152921504606846976", "9223372036854775807"}) {
    SCOPED_TRACE(lunghezza);
    ServerGrezzo server([&](int fd, const std::atomic<bool>&) {
      leggi_testa(fd);
      invia_tutto(fd, std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + lunghezza +
                          "\r\n\r\npochi byte");
    });
    auto c = client();
    auto r = c->invia({"GET", server.indirizzo() + "/", {}, std::nullopt});
    // The head alone is acceptable, so there is a response; the length becomes a problem when the
    // body is read.
    ASSERT_NE(r, nullptr);
    const auto corpo = r->leggi_corpo();
    ASSERT_FALSE(corpo.has_value());
    // Ten bytes arrive before the connection closes, which would also be an error. The exact text
    // shows that the read failed on memory and not on the short body.
    EXPECT_EQ(corpo.error(), "memoria insufficiente per la risposta");
  }
}

// A resolver that never answers: the connect limit covers the resolution, and giving up does
// not wait for curl's resolver thread.
TEST(HttpCurlRisolutore, RisolutoreMutoNonSuperaILimiti) {
  // The test runs itself again by name in an environment where the resolver is mute. The outer run
  // just reports the result of the inner one, and the code after this block is for the inner run.
  if (!finti::dentro_risolutore_muto()) {
    const auto esito =
        finti::riesegui_con_risolutore_muto("HttpCurlRisolutore.RisolutoreMutoNonSuperaILimiti");
    // Without permission for unshare that environment cannot be set up, so the test is skipped,
    // not failed.
    if (!esito) GTEST_SKIP() << "unshare non permesso qui";
    EXPECT_EQ(esito->codice, 0) << esito->uscita;
    return;
  }
  qoz::test::senza_proxy();
  ImpostazioniHttp i;
  // Both limits are 300 ms, and the 1500 ms bound below leaves room for a slow machine while still
  // catching a wait for the resolver's own timeout.
  i.limite_connessione = 300ms;
  i.limite_testa = 300ms;
  FabbricaHttpCurl fabbrica;
  auto c = fabbrica.crea(i);
  ASSERT_TRUE(c.has_value());
  for (const char* indirizzo : {"http://muto.example/", "https://altro-muto.example/"}) {
    const auto inizio = Tempo::now();
    EXPECT_EQ((*c)->invia({"GET", indirizzo, {}, std::nullopt}), nullptr);
    EXPECT_LT(Tempo::now() - inizio, 1500ms) << indirizzo;
  }
}

TEST(HttpCurlTls, CertificatoNonAttendibileNessunaRisposta) {
  qoz::test::senza_proxy();
  // A self-signed certificate, which the system's certificate store does not trust.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chiave(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  ASSERT_TRUE(chiave && cert);
  // The field counts from zero, so 2 stands for X.509 version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from a minute ago for one hour, so the dates give no reason to refuse it and trust is
  // what the test is about.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), chiave.get());
  X509_NAME* nome = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name and the key signs its own certificate, which makes it
  // self-signed.
  X509_set_issuer_name(cert.get(), nome);
  // Signing comes last because the signature covers the fields set above. X509_sign returns the
  // signature's size, or 0 on failure.
  ASSERT_GT(X509_sign(cert.get(), chiave.get(), EVP_sha256()), 0);

  httplib::SSLServer server(cert.get(), chiave.get());
  ASSERT_TRUE(server.is_valid());
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  const int porta = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(porta, 0);
  std::thread filo([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);

  // The server itself answers a client that does not check it...
  httplib::SSLClient senza_verifica("127.0.0.1", porta);
  senza_verifica.enable_server_certificate_verification(false);
  auto controllo = senza_verifica.Get("/");
  // Without this check, a server that did not work at all would also make the last expectation
  // pass.
  EXPECT_TRUE(controllo && controllo->status == 200);
  senza_verifica.stop();

  // ...and ours, which checks the peer, gets no answer.
  FabbricaHttpCurl fabbrica;
  // Default settings, with nothing switched on for TLS, so checking the peer has to be the
  // adapter's normal behaviour.
  auto c = fabbrica.crea(ImpostazioniHttp{});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(
      (*c)->invia({"GET", "https://127.0.0.1:" + std::to_string(porta) + "/", {}, std::nullopt}),
      nullptr);
  // stop() makes listen_after_bind return, so the join can finish; destroying a thread that is
  // still joinable would end the process.
  server.stop();
  filo.join();
}

}  // namespace
}  // namespace qoz::piattaforma::os_linux
