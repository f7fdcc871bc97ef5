// A tiny program on the GTK shell for the single-instance tests. Environment:
//   QOZ_PROVA_ID       application identifier
//   QOZ_PROVA_FILE     where it writes "pronto" once the setup step runs, and what a second
//                      start hands over ("argomenti:" a\x1fb..., "cartella:" folder)
//   QOZ_PROVA_MULTIPLA no single-instance service
//   QOZ_PROVA_ESCI     after the setup step, a pool thread ends the program with this code
//   QOZ_PROVA_GUASTO   the setup step fails
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/gtk/fabbrica_shell_gtk.h"

namespace {

using qoz::piattaforma::Shell;

void aggiungi(const std::string& testo) {
  const char* percorso = std::getenv("QOZ_PROVA_FILE");
  if (percorso == nullptr) return;
  if (std::FILE* f = std::fopen(percorso, "a")) {
    std::fputs(testo.c_str(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  qoz::piattaforma::ContestoShell contesto;
  contesto.nome_prodotto = "Prova";
  const char* id = std::getenv("QOZ_PROVA_ID");
  contesto.identificatore = id != nullptr ? id : "example.qoz.Prova";

  qoz::piattaforma::ImpostazioniShell impostazioni;
  impostazioni.istanza_singola = std::getenv("QOZ_PROVA_MULTIPLA") == nullptr;
  impostazioni.preparazione = [](Shell& shell) -> std::expected<void, qoz::Errore> {
    if (std::getenv("QOZ_PROVA_GUASTO") != nullptr) return std::unexpected("guasto di prova");
    aggiungi("pronto\n");
    if (const char* codice = std::getenv("QOZ_PROVA_ESCI")) {
      const int c = std::atoi(codice);
      shell.nel_pool([&shell, c] { shell.esci(c); });
    }
    return {};
  };
  impostazioni.su_seconda_istanza = [](Shell& shell, std::vector<std::string> argomenti,
                                       std::string cartella) {
    std::string testo = "argomenti:";
    for (size_t i = 0; i < argomenti.size(); ++i) testo += (i > 0 ? "\x1f" : "") + argomenti[i];
    aggiungi(testo + "\ncartella:" + cartella + "\n");
    shell.esci(0);
  };

  qoz::shell::gtk::FabbricaShellGtk fabbrica;
  auto applicazione = fabbrica.costruisci(contesto, std::move(impostazioni),
                                          std::vector<std::string>(argv, argv + argc));
  if (!applicazione) {
    std::fprintf(stderr, "costruzione: %s\n", applicazione.error().c_str());
    return 101;
  }
  if (!*applicazione) return 0;
  (*applicazione)->esegui();
}
