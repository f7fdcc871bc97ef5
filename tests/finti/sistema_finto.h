// A system port for tests: environment and machine facts held in memory, files on the real
// file system (tests point it at temporary folders), a reversible stand-in for data
// protection, recorded browser and installer starts, and injectable failures.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "piattaforma/sistema.h"

namespace qoz::finti {

class SistemaFinto final : public piattaforma::Sistema {
 public:
  using Errore = piattaforma::Errore;
  using Percorso = std::filesystem::path;
  // A hook gives an error to make the operation fail, nullopt to let it run.
  using Guasto = std::function<std::optional<Errore>(const Percorso&)>;

  // Environment.
  void imposta_variabile(const std::string& nome, const std::string& valore);
  void rimuovi_variabile(const std::string& nome);

  // Known folder; nullopt makes the lookup fail.
  std::optional<Percorso> dati_locali;

  // Failure hooks, one per file operation.
  Guasto guasto_leggi, guasto_scrivi, guasto_rinomina, guasto_crea_cartelle, guasto_rimuovi;

  // Data protection: bytes protected under one user name unprotect only under the same one.
  std::string utente = "utente";
  std::optional<Errore> guasto_proteggi;

  // Browser and installer starts are recorded, not run.
  std::vector<std::string> indirizzi_aperti() const;
  std::vector<std::pair<Percorso, std::vector<std::string>>> installatori_avviati() const;
  std::optional<Errore> guasto_avvia_installatore;

  // Machine facts.
  std::optional<std::string> host;
  std::optional<piattaforma::InfoSistema> info;
  std::optional<std::string> processore;
  std::optional<std::uint64_t> memoria;
  std::optional<std::vector<piattaforma::VoceDisinstallazione>> voci;

  std::optional<std::string> variabile(std::string_view nome) const override;
  std::optional<Percorso> cartella_dati_locali() const override;
  std::expected<std::string, Errore> leggi_file(const Percorso& p) const override;
  std::expected<void, Errore> scrivi_file(const Percorso& p, std::string_view byte) override;
  std::expected<void, Errore> rinomina(const Percorso& da, const Percorso& a) override;
  std::expected<void, Errore> crea_cartelle(const Percorso& p) override;
  std::expected<void, Errore> rimuovi_file(const Percorso& p) override;
  std::expected<void, Errore> rimuovi_albero(const Percorso& p) override;
  std::expected<std::string, Errore> proteggi(std::string_view dati) override;
  std::optional<std::string> sproteggi(std::string_view dati) override;
  std::expected<void, Errore> apri_indirizzo(const std::string& indirizzo) override;
  std::expected<void, Errore> avvia_installatore(
      const Percorso& file, const std::vector<std::string>& argomenti) override;
  std::optional<std::string> nome_host() const override;
  std::optional<piattaforma::InfoSistema> info_sistema() const override;
  std::optional<std::string> nome_processore() const override;
  std::optional<std::uint64_t> memoria_totale_byte() const override;
  std::optional<std::vector<piattaforma::VoceDisinstallazione>> voci_disinstallazione()
      const override;

 private:
  mutable std::mutex m_;
  std::map<std::string, std::string, std::less<>> ambiente_;
  std::vector<std::string> aperti_;
  std::vector<std::pair<Percorso, std::vector<std::string>>> avviati_;
};

// A fresh temporary folder, removed with everything in it when the object goes.
class CartellaTemporanea {
 public:
  CartellaTemporanea();
  ~CartellaTemporanea();
  CartellaTemporanea(const CartellaTemporanea&) = delete;
  CartellaTemporanea& operator=(const CartellaTemporanea&) = delete;
  const std::filesystem::path& percorso() const { return percorso_; }

 private:
  std::filesystem::path percorso_;
};

}  // namespace qoz::finti
