// The network probe on loopback only: a listening port, a port that refuses, and a silent one.
#include "piattaforma/linux/rete_linux.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "agente/servizio.h"
#include "risolutore_muto.h"
#include "sistema_finto.h"

namespace qoz::piattaforma::os_linux {
namespace {

using namespace std::chrono_literals;
using Tempo = std::chrono::steady_clock;

// A TCP socket bound to 127.0.0.1 on a free port; listening with `coda` when given.
class PresaLocale {
 public:
  // Failure shows only through porta_: it stays 0 unless socket, bind and getsockname all work, so
  // a test compares porta() with 0 before relying on the socket. With nullopt the socket is bound
  // but never listens.
  explicit PresaLocale(std::optional<int> coda) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 here, so the kernel picks a free port. An early return leaves fd_ to the
    // destructor.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    socklen_t l = sizeof a;
    // Overwrites `a` with the address really bound, which is how the chosen port becomes known.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l) != 0) return;
    porta_ = ntohs(a.sin_port);
    // A failed listen puts the port back to 0, so one check covers every step. A queue of 0 is not
    // nullopt: it does listen.
    if (coda && ::listen(fd_, *coda) != 0) porta_ = 0;
  }
  ~PresaLocale() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  PresaLocale(const PresaLocale&) = delete;
  PresaLocale& operator=(const PresaLocale&) = delete;
  int fd() const { return fd_; }
  std::uint16_t porta() const { return porta_; }

 private:
  int fd_ = -1;
  std::uint16_t porta_ = 0;
};

TEST(ReteLinux, PortaInAscoltoConnetteSenzaMandareNulla) {
  PresaLocale ascolto(8);
  ASSERT_NE(ascolto.porta(), 0);
  ReteLinux rete;
  EXPECT_EQ(rete.sonda("127.0.0.1", ascolto.porta(), 1s), EsitoSonda::connesso);
  // The kernel completes the handshake by itself, so the connection is already queued when sonda
  // returns and this call does not wait.
  const int accettata = ::accept4(ascolto.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accettata, 0);
  char byte = 0;
  // 0 means an orderly close by the peer; a byte sent would give 1 and a reset -1.
  EXPECT_EQ(::recv(accettata, &byte, 1, 0), 0);  // closed at once, nothing sent
  ::close(accettata);
}

TEST(ReteLinux, PortaCheRifiuta) {
  PresaLocale chiusa(std::nullopt);  // bound, never listening
  ASSERT_NE(chiusa.porta(), 0);
  ReteLinux rete;
  const auto inizio = Tempo::now();
  EXPECT_EQ(rete.sonda("127.0.0.1", chiusa.porta(), 1s), EsitoSonda::non_connesso);
  // Half of the 1 s limit: a probe that waited its limit out instead of reporting the refusal
  // would fail here.
  EXPECT_LT(Tempo::now() - inizio, 500ms);
}

TEST(ReteLinux, NomeNonRisolto) {
  ReteLinux rete;
  // The length is given because the name holds a NUL: 9 characters of address, the NUL and the x
  // make 11. Read as a C string it would end at the NUL and pass for a valid address.
  EXPECT_EQ(rete.sonda(std::string_view("127.0.0.1\0x", 11), 443, 100ms), EsitoSonda::non_risolto);
}

TEST(ReteLinux, DestinazioneMutaScadeNelLimite) {
  // A listener whose accept queue is full drops further connection attempts silently.
  PresaLocale piena(0);
  ASSERT_NE(piena.porta(), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(piena.porta());
  // Kept open until the probe is over; the vector does not close them by itself.
  std::vector<int> riempitivi;
  bool muta = false;
  // How many connections fit past a queue of 0 depends on the kernel, so attempts go on until one
  // stays pending, 32 at the most.
  for (int i = 0; i < 32 && !muta; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(c, 0);
    riempitivi.push_back(c);
    (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{c, POLLOUT, 0};
    // 0 means 100 ms passed with neither a connection nor an error, which is the silence needed. A
    // connected or refused socket would make poll return 1.
    muta = ::poll(&p, 1, 100) == 0;
  }
  if (!muta) {
    for (int c : riempitivi) ::close(c);
    GTEST_SKIP() << "no silent target on this loopback";
  }
  ReteLinux rete;
  const auto inizio = Tempo::now();
  EXPECT_EQ(rete.sonda("127.0.0.1", piena.porta(), 150ms), EsitoSonda::non_connesso);
  const auto durata = Tempo::now() - inizio;
  // Only 10 ms under the 150 ms limit: an earlier answer would mean a refusal, not a wait that ran
  // out.
  EXPECT_GE(durata, 140ms);
  EXPECT_LT(durata, 600ms);
  for (int c : riempitivi) ::close(c);
}

TEST(ReteLinux, SondaDelServizioSuDestinazioniLocali) {
  PresaLocale ascolto(8);
  PresaLocale chiusa(std::nullopt);
  ASSERT_NE(ascolto.porta(), 0);
  ASSERT_NE(chiusa.porta(), 0);
  finti::SistemaFinto sistema;  // QOZ_INTERNET not set: the probe connects
  ReteLinux rete;
  Porte porte;
  porte.sistema = &sistema;
  porte.rete = &rete;
  // The refusing port comes first, so the true result below needs the probe to go on to the second
  // destination.
  const DestinazioneSonda seconda_buona[] = {{"127.0.0.1", chiusa.porta()},
                                             {"127.0.0.1", ascolto.porta()}};
  const DestinazioneSonda nessuna[] = {{"127.0.0.1", chiusa.porta()},
                                       {"127.0.0.1", chiusa.porta()}};
  EXPECT_TRUE(internet_raggiungibile(porte, seconda_buona));
  EXPECT_FALSE(internet_raggiungibile(porte, nessuna));
}

// The probe's limit covers the resolution too: a resolver that never answers is given up on.
TEST(ReteLinuxRisolutore, RisolutoreMutoEntroIlLimite) {
  if (!finti::dentro_risolutore_muto()) {
    const auto esito =
        finti::riesegui_con_risolutore_muto("ReteLinuxRisolutore.RisolutoreMutoEntroIlLimite");
    if (!esito) GTEST_SKIP() << "unshare non permesso qui";
    EXPECT_EQ(esito->codice, 0) << esito->uscita;
    return;
  }
  ReteLinux rete;
  for (const char* host : {"muto.example", "altro-muto.example"}) {
    const auto inizio = Tempo::now();
    EXPECT_EQ(rete.sonda(host, 443, 400ms), EsitoSonda::non_risolto) << host;
    const auto durata = Tempo::now() - inizio;
    // The silent resolver's configuration allows 4 s for a query, so ending between 390 and 1000
    // ms shows that the 400 ms limit of the probe cut it short.
    EXPECT_GE(durata, 390ms) << host;
    EXPECT_LT(durata, 1000ms) << host;
  }
  // Loopback itself still resolves and connects at once.
  PresaLocale ascolto(4);
  EXPECT_EQ(rete.sonda("127.0.0.1", ascolto.porta(), 400ms), EsitoSonda::connesso);
}

}  // namespace
}  // namespace qoz::piattaforma::os_linux
