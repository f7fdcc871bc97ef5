// Single-instance start, the setup step's failure and the end of the process, with two real
// processes of a tiny program on the shell in the test's D-Bus session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qoz::prove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that doesn't exist yet, or can't be opened, reads as an empty string rather than an
// error. The polling in attendi_file relies on this, since it starts before the child has created
// its file.
std::string leggi(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Owns one child process. Exactly one waitpid may collect its exit, either in attendi or in the
// destructor, and codice_ records that attendi has already done so.
class Processo {
 public:
  // Starts the test program in `cartella` with the extra environment; stderr to `errori`.
  Processo(const std::vector<std::string>& argomenti,
           const std::map<std::string, std::string>& ambiente, const fs::path& cartella,
           const fs::path& errori) {
    // Inherited variables that the test overrides are left out before its own are added, so a name
    // can't appear twice with two values. This is how the test without a session bus replaces the
    // inherited DBUS_SESSION_BUS_ADDRESS.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string voce = *e;
      if (!ambiente.contains(voce.substr(0, voce.find('=')))) env.push_back(voce);
    }
    for (const auto& [nome, valore] : ambiente) env.push_back(nome + "=" + valore);
    // These arrays hold pointers into the strings of env and a, so both vectors must be complete
    // before the pointers are taken. A later push_back could move the strings and leave the
    // pointers dangling. Each array ends with the null pointer that posix_spawn expects.
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = {QOZ_PROVA_ISTANZA};
    a.insert(a.end(), argomenti.begin(), argomenti.end());
    for (std::string& x : a) argv.push_back(x.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t azioni;
    posix_spawn_file_actions_init(&azioni);
    posix_spawn_file_actions_addchdir_np(&azioni, cartella.c_str());
    posix_spawn_file_actions_addopen(&azioni, 2, errori.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // posix_spawn returns the error number directly, and pid_ has no dependable value after a
    // failure. Setting it to -1 keeps avviato, attendi and the destructor from acting on a process
    // that was never started.
    if (posix_spawn(&pid_, argv[0], &azioni, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&azioni);
  }
  // A child still uncollected, for example after a failed assertion, is killed and then reaped.
  // Locals of a test body are destroyed before the fixture, so the child is gone when ~Istanza
  // removes its directory.
  ~Processo() {
    if (pid_ > 0 && !codice_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool avviato() const { return pid_ > 0; }

  // The exit code, once the process has ended within the bound.
  std::optional<int> attendi(std::chrono::milliseconds limite = 15s) {
    const auto fine = std::chrono::steady_clock::now() + limite;
    // Once codice_ is set the loop is skipped, so a repeated call gives the stored code instead of
    // waiting again for a pid that has already been reaped.
    while (!codice_ && pid_ > 0) {
      int stato = 0;
      if (waitpid(pid_, &stato, WNOHANG) == pid_) {
        // Death by signal is mapped above the ordinary codes as a shell does it: SIGKILL, 9,
        // becomes 137. A crash therefore can't pass for an expected 0, 1, 3 or 7.
        codice_ = WIFEXITED(stato) ? WEXITSTATUS(stato) : 128 + WTERMSIG(stato);
        break;
      }
      if (std::chrono::steady_clock::now() >= fine) break;
      std::this_thread::sleep_for(5ms);
    }
    // Empty when the time ran out or the process never started. Comparing an empty optional with a
    // number is false, so the tests' EXPECT_EQ fails in both cases.
    return codice_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> codice_;
};

// Polls until the text occurs anywhere in the file, so content before or after it doesn't matter.
// The file is read before the deadline is checked, which gives at least one look even with a limit
// of zero.
bool attendi_file(const fs::path& p, std::string_view contenuto,
                  std::chrono::milliseconds limite = 15s) {
  const auto fine = std::chrono::steady_clock::now() + limite;
  while (leggi(p).find(contenuto) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= fine) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class Istanza : public ::testing::Test {
 protected:
  Istanza() {
    // The pid separates test programs running at once and the counter separates tests within one
    // program. With pid 4321 the second fixture gets qoz-istanza-4321-2 and an id ending in
    // p4321n2. The leading letter matters because an element of a D-Bus name can't start with a
    // digit.
    static int numero = 0;
    cartella_ = fs::temp_directory_path() /
                ("qoz-istanza-" + std::to_string(getpid()) + "-" + std::to_string(++numero));
    fs::create_directories(cartella_ / "seconda cartella");
    id_ = "example.qoz.ProvaIstanza.p" + std::to_string(getpid()) + "n" + std::to_string(numero);
  }
  ~Istanza() override { fs::remove_all(cartella_); }

  std::map<std::string, std::string> ambiente(const std::string& file) {
    return {{"QOZ_PROVA_ID", id_}, {"QOZ_PROVA_FILE", (cartella_ / file).string()}};
  }

  fs::path cartella_;
  std::string id_;
};

TEST_F(Istanza, SecondoAvvioConsegnaArgomentiECartellaEFinisceConZero) {
  Processo prima({"--nascosto"}, ambiente("prima.txt"), cartella_, cartella_ / "prima.err");
  ASSERT_TRUE(prima.avviato());
  // The first copy must be up before the second starts. Otherwise the two would race and either
  // could become the running instance.
  ASSERT_TRUE(attendi_file(cartella_ / "prima.txt", "pronto\n")) << leggi(cartella_ / "prima.err");

  Processo seconda({"--collega", "due parole", "--nascosto"}, ambiente("seconda.txt"),
                   cartella_ / "seconda cartella", cartella_ / "seconda.err");
  EXPECT_EQ(seconda.attendi(), 0) << leggi(cartella_ / "seconda.err");
  // The running copy got them, the program's own name first, and ended as its handler asked.
  EXPECT_EQ(prima.attendi(), 0) << leggi(cartella_ / "prima.err");
  // The literal is split after the second \x1f on purpose: a hex escape takes every hex digit that
  // follows, so joined to "due" it would swallow the d.
  EXPECT_EQ(leggi(cartella_ / "prima.txt"), "pronto\nargomenti:" QOZ_PROVA_ISTANZA
                                            "\x1f--collega\x1f"
                                            "due parole\x1f--nascosto\n"
                                            "cartella:" +
                                                (cartella_ / "seconda cartella").string() + "\n");
  // The second start never ran its own setup step.
  EXPECT_FALSE(fs::exists(cartella_ / "seconda.txt"));
}

TEST_F(Istanza, SenzaIstanzaUnicaIlSecondoAvvioEUnaSecondaCopia) {
  auto a = ambiente("copie.txt");
  a["QOZ_PROVA_MULTIPLA"] = "1";
  a["QOZ_PROVA_ESCI"] = "7";  // ended from a pool thread
  Processo prima({}, a, cartella_, cartella_ / "prima.err");
  // Both copies write to the same file, so the second starts only after the first has left its
  // line. The exact comparison at the end then proves that each ran its setup once.
  ASSERT_TRUE(attendi_file(cartella_ / "copie.txt", "pronto\n"));
  Processo seconda({}, a, cartella_, cartella_ / "seconda.err");
  EXPECT_EQ(seconda.attendi(), 7) << leggi(cartella_ / "seconda.err");
  EXPECT_EQ(prima.attendi(), 7) << leggi(cartella_ / "prima.err");
  EXPECT_EQ(leggi(cartella_ / "copie.txt"), "pronto\npronto\n");
}

TEST_F(Istanza, SenzaBusDiSessioneParteComeUnaCopiaQualunque) {
  auto a = ambiente("senza_bus.txt");
  // Nothing listens at this path inside the fresh directory, so connecting to the session bus
  // fails, while the address itself is well formed.
  a["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (cartella_ / "nessun-bus").string();
  a["QOZ_PROVA_ESCI"] = "3";
  Processo p({}, a, cartella_, cartella_ / "errori.txt");
  EXPECT_EQ(p.attendi(), 3) << leggi(cartella_ / "errori.txt");
  EXPECT_EQ(leggi(cartella_ / "senza_bus.txt"), "pronto\n");
}

TEST_F(Istanza, PreparazioneFallitaFinisceConUnoEIlTestoDellaShell) {
  auto a = ambiente("guasto.txt");
  a["QOZ_PROVA_GUASTO"] = "1";
  Processo p({}, a, cartella_, cartella_ / "errori.txt");
  EXPECT_EQ(p.attendi(), 1);
  // The whole of stderr is compared, so one extra warning line fails the test too. It is read
  // after attendi, when the child has finished writing.
  EXPECT_EQ(leggi(cartella_ / "errori.txt"), "Prova: preparazione non riuscita: guasto di prova\n");
}

}  // namespace
}  // namespace qoz::prove
