// The WinHTTP client against a small server of the test's own on loopback.
#include "piattaforma/windows/http_winhttp.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qoz::piattaforma::os_windows {
namespace {

using namespace std::chrono_literals;

// Accepts connections one after another; each gets the request's head and body as text and
// answers with the bytes the handler gives (an empty answer: the handler held the line).
class Server {
 public:
  using Gestore = std::function<std::string(const std::string& richiesta)>;

  // Port zero asks the system for a free port, which getsockname() reads back for base(). The
  // thread starts last because servi() needs the listening socket.
  explicit Server(Gestore gestisci) : gestisci_(std::move(gestisci)) {
    WSADATA dati{};
    WSAStartup(MAKEWORD(2, 2), &dati);
    ascolto_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(ascolto_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(ascolto_, 8), 0);
    int n = sizeof a;
    getsockname(ascolto_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    filo_ = std::thread([this] { servi(); });
  }
  // Closing the listening socket makes a blocked accept() fail, so servi() returns and the join
  // can end. A handler still running holds up the join, so whatever it waits for must be released
  // first.
  ~Server() {
    fermo_ = true;
    closesocket(ascolto_);
    filo_.join();
  }
  // The thread captures this, so the object must stay at one address.
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(porta_); }
  // A copy taken under the lock, because servi() may append while a test reads.
  std::vector<std::string> richieste() const {
    std::lock_guard l(m_);
    return richieste_;
  }

 private:
  void servi() {
    while (!fermo_) {
      const SOCKET c = accept(ascolto_, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;
      std::string letto;
      char buffer[4096];
      std::size_t fine_testa = std::string::npos;
      std::size_t attesi = 0;
      for (;;) {
        const int n = recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        letto.append(buffer, static_cast<std::size_t>(n));
        // The search covers the whole text each time, so a blank line split across two recv()
        // calls is still found.
        if (fine_testa == std::string::npos) {
          fine_testa = letto.find("\r\n\r\n");
          if (fine_testa == std::string::npos) continue;
          const auto cl = letto.find("Content-Length: ");
          // Only a match inside the head counts. The prefix has 16 characters and stoul stops at
          // the CR; without the header attesi stays 0 and the request ends with its head.
          if (cl != std::string::npos && cl < fine_testa)
            attesi = std::stoul(letto.substr(cl + 16));
        }
        // The 4 is the CRLF CRLF closing the head. For the body {"a":1} attesi is 7, so reading
        // stops at fine_testa + 11 bytes.
        if (letto.size() >= fine_testa + 4 + attesi) break;
      }
      {
        // Recorded before the handler answers, so a client that has its response finds the request
        // already in richieste().
        std::lock_guard l(m_);
        richieste_.push_back(letto);
      }
      const std::string risposta = gestisci_(letto);
      if (!risposta.empty()) send(c, risposta.data(), static_cast<int>(risposta.size()), 0);
      shutdown(c, SD_SEND);
      closesocket(c);
    }
  }

  Gestore gestisci_;
  SOCKET ascolto_ = INVALID_SOCKET;
  std::uint16_t porta_ = 0;
  std::atomic<bool> fermo_{false};
  mutable std::mutex m_;
  std::vector<std::string> richieste_;
  std::thread filo_;
};

// Connection: close matches a server that takes one request per connection. Every line in altre
// must bring its own CRLF, since the blank line follows directly.
std::string risposta(int stato, const std::string& corpo, const std::string& altre = "") {
  return "HTTP/1.1 " + std::to_string(stato) +
         " X\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\nConnection: close\r\n" +
         altre + "\r\n" + corpo;
}

// A failed creation is recorded as a test failure and gives null. The factory is a temporary, gone
// before the client is first used.
std::unique_ptr<ClienteHttp> cliente(ImpostazioniHttp imp = {}) {
  auto c = FabbricaHttpWinHttp().crea(imp);
  EXPECT_TRUE(c);
  return c ? std::move(*c) : nullptr;
}

TEST(HttpWinHttp, RichiestaVistaDalServerEStatoECorpo) {
  Server server([](const std::string& r) {
    return r.starts_with("POST") ? risposta(201, "creato") : risposta(404, "no");
  });
  ImpostazioniHttp imp;
  imp.user_agent = "QOZ-Account/0.3.1";
  auto c = cliente(imp);
  auto r = c->invia({"POST",
                     server.base() + "/api/pc?x=1",
                     {{"Authorization", "Bearer abc"}, {"X-Vuota", ""}},
                     std::string("{\"a\":1}")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stato(), 201);
  EXPECT_EQ(r->leggi_corpo(), "creato");
  const std::string vista = server.richieste().at(0);
  EXPECT_TRUE(vista.starts_with("POST /api/pc?x=1 HTTP/1.1\r\n")) << vista;
  EXPECT_NE(vista.find("\r\nAuthorization: Bearer abc\r\n"), std::string::npos) << vista;
  EXPECT_NE(vista.find("\r\nUser-Agent: QOZ-Account/0.3.1\r\n"), std::string::npos) << vista;
  EXPECT_TRUE(vista.ends_with("\r\n\r\n{\"a\":1}")) << vista;

  // No user agent in the settings means no such header, and a 404 is still a response, not null.
  // The client is a temporary here, so the response must stay readable after it is gone.
  auto g = cliente()->invia({"GET", server.base() + "/", {}, std::nullopt});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->stato(), 404);
  EXPECT_EQ(server.richieste().at(1).find("User-Agent"), std::string::npos);
}

TEST(HttpWinHttp, NienteSulFiloPerRichiesteNonInviabili) {
  Server server([](const std::string&) { return risposta(200, ""); });
  auto c = cliente();
  const std::string base = server.base();
  // Among these are a CRLF that would start a second header, a body on a GET and an address
  // without a scheme. The explicit length keeps the NUL in the last address, where a plain C
  // string would end.
  const std::vector<RichiestaHttp> cattive = {
      {"GET", base + "/", {{"X", "a\r\nIniettata: 1"}}, std::nullopt},
      {"GET", base + "/", {{"Nome Spazio", "v"}}, std::nullopt},
      {"GET", base + "/", {{"", "v"}}, std::nullopt},
      {"DELETE", base + "/", {}, std::nullopt},
      {"GET", base + "/", {}, std::string("corpo")},
      {"GET", "127.0.0.1:1/x", {}, std::nullopt},
      {"GET", "ftp://127.0.0.1/x", {}, std::nullopt},
      {"GET", std::string("http://127.0.0.1/\0x", 18), {}, std::nullopt},
  };
  for (const auto& r : cattive) EXPECT_EQ(c->invia(r), nullptr) << r.indirizzo;
  EXPECT_TRUE(server.richieste().empty());
}

TEST(HttpWinHttp, LimiteDiByteFermaSenzaErrore) {
  Server server([](const std::string&) { return risposta(200, std::string(100'000, 'b')); });
  auto r = cliente()->invia({"GET", server.base() + "/", {}, std::nullopt});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->leggi_corpo(10), std::string(10, 'b'));
}

TEST(HttpWinHttp, RedirezioniSeguiteFinoAlLimite) {
  Server server([](const std::string& r) {
    // The space after /a ends the path, so the redirected request for /b falls through to the 200.
    if (r.starts_with("GET /a ")) return risposta(302, "", "Location: /b\r\n");
    return risposta(200, "arrivato");
  });
  auto r = cliente()->invia({"GET", server.base() + "/a", {}, std::nullopt});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stato(), 200);
  EXPECT_EQ(r->leggi_corpo(), "arrivato");
  ImpostazioniHttp nessuna;
  nessuna.max_redirezioni = 0;
  // With no redirects allowed, the 302 itself is not handed back: the call gives null.
  EXPECT_EQ(cliente(nessuna)->invia({"GET", server.base() + "/a", {}, std::nullopt}), nullptr);
}

TEST(HttpWinHttp, TestaCheNonArrivaENessunoInAscolto) {
  std::atomic<bool> rilascia{false};
  Server muto([&](const std::string&) {
    while (!rilascia) std::this_thread::sleep_for(10ms);
    return std::string();
  });
  ImpostazioniHttp imp;
  imp.limite_testa = 300ms;
  const auto inizio = std::chrono::steady_clock::now();
  EXPECT_EQ(cliente(imp)->invia({"GET", muto.base() + "/", {}, std::nullopt}), nullptr);
  // The bound is loose: the limit is 300 ms, and 5 s leaves room for a slow machine while still
  // catching a wait without end.
  EXPECT_LT(std::chrono::steady_clock::now() - inizio, 5s);
  // Must come before muto is destroyed, or its join would wait on the handler's loop for ever. An
  // ASSERT above that returned early would skip this line.
  rilascia = true;
  EXPECT_EQ(cliente()->invia({"GET", "http://127.0.0.1:1/", {}, std::nullopt}), nullptr);
}

}  // namespace
}  // namespace qoz::piattaforma::os_windows
