// Runs a test inside private mount and network namespaces (and a user namespace when not root)
// where the name resolver never answers: /etc/resolv.conf is covered by one naming 127.0.0.1,
// where a UDP socket on port 53 takes every query and answers none. Nothing leaves the namespace,
// which has only loopback.
//
//   if (!dentro_risolutore_muto()) {
//     const auto esito = riesegui_con_risolutore_muto("Suite.Test");
//     if (!esito) GTEST_SKIP() << "unshare non permesso";
//     EXPECT_EQ(esito->codice, 0) << esito->uscita;
//     return;
//   }
//   ...checks that run with the silent resolver...
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "sistema_finto.h"

namespace qoz::finti {

inline constexpr const char* kVariabileRisolutoreMuto = "QOZ_PROVA_RISOLUTORE_MUTO";

struct EsitoFiglio {
  int codice;          // the child's exit status (0: its checks passed)
  std::string uscita;  // what it printed
};

// In the child run (the variable names the folder to work in): sets up the silent resolver and
// gives true, so that the test body goes on with its checks. In any other run: false.
inline bool dentro_risolutore_muto() {
  const char* cartella = std::getenv(kVariabileRisolutoreMuto);
  if (cartella == nullptr) return false;
  // Loopback comes up down in a new network namespace.
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  EXPECT_EQ(::ioctl(s, SIOCGIFFLAGS, &ifr), 0);
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  EXPECT_EQ(::ioctl(s, SIOCSIFFLAGS, &ifr), 0);
  ::close(s);
  // The silent name server: bound, never read. Open until the child ends.
  const int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(dns, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  const std::filesystem::path conf = std::filesystem::path(cartella) / "resolv.conf";
  std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:4 attempts:1\n";
  EXPECT_EQ(::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  return true;
}

// Runs the test `nome` again in the namespaces; nullopt when they cannot be had here.
inline std::optional<EsitoFiglio> riesegui_con_risolutore_muto(const std::string& nome) {
  // Root needs no user namespace (some hosts forbid them); anyone else does.
  std::string spazi;
  for (const char* scelta : {"-m -n", "-U -r -m -n"}) {
    const std::string prova = std::string("unshare ") + scelta + " true >/dev/null 2>&1";
    if (std::system(prova.c_str()) == 0) {
      spazi = scelta;
      break;
    }
  }
  if (spazi.empty()) return std::nullopt;
  const CartellaTemporanea tmp;
  const std::filesystem::path uscita = tmp.percorso() / "uscita.txt";
  const std::string comando = std::string("env ") + kVariabileRisolutoreMuto + "=" +
                              tmp.percorso().string() + " unshare " + spazi + " -- " +
                              std::filesystem::read_symlink("/proc/self/exe").string() +
                              " --gtest_filter=" + nome + " >" + uscita.string() + " 2>&1";
  const int stato = std::system(comando.c_str());
  std::ostringstream testo;
  testo << std::ifstream(uscita).rdbuf();
  return EsitoFiglio{WIFEXITED(stato) ? WEXITSTATUS(stato) : -1, testo.str()};
}

}  // namespace qoz::finti
