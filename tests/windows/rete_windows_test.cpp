/*
 * Checks the three outcomes of the network probe, connected, not connected and not resolved, using
 * a loopback listener that is open for the first probe and closed for the second.
 */
#include "piattaforma/windows/rete_windows.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <chrono>

namespace qoz::piattaforma::os_windows {
namespace {

using namespace std::chrono_literals;

// A listening socket on a free loopback port.
class Ascolto {
 public:
  Ascolto() {
    WSADATA dati{};
    WSAStartup(MAKEWORD(2, 2), &dati);
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(s_, 4), 0);
    int n = sizeof a;
    getsockname(s_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
  }
  ~Ascolto() { chiudi(); }
  // Resetting the handle lets the test close early and the destructor call this again without
  // closing twice.
  void chiudi() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
    s_ = INVALID_SOCKET;
  }
  std::uint16_t porta() const { return porta_; }

 private:
  SOCKET s_ = INVALID_SOCKET;
  std::uint16_t porta_ = 0;
};

TEST(ReteWindows, ConnessoNonConnessoENonRisolto) {
  ReteWindows rete;
  Ascolto ascolto;
  EXPECT_EQ(rete.sonda("127.0.0.1", ascolto.porta(), 2s), EsitoSonda::connesso);
  // The number is kept so that the second probe goes to a port that has just lost its listener.
  const auto porta = ascolto.porta();
  ascolto.chiudi();
  EXPECT_EQ(rete.sonda("127.0.0.1", porta, 2s), EsitoSonda::non_connesso);
  // The length of 3 keeps the inner NUL in the name; the next case is a byte that is never valid
  // in UTF-8.
  EXPECT_EQ(rete.sonda(std::string_view("a\0b", 3), 80, 2s), EsitoSonda::non_risolto);
  EXPECT_EQ(rete.sonda("\xFF", 80, 2s), EsitoSonda::non_risolto);
}

}  // namespace
}  // namespace qoz::piattaforma::os_windows
