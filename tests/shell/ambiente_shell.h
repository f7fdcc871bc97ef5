// Helpers of the shell tests: iterating the main loop with a bound, Brotli-compressed page
// files, a fake command answer.
#pragma once

#include <brotli/encode.h>
#include <glib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "piattaforma/shell.h"

namespace qoz::prove {

// Iterates the default main context until the condition holds or the time is up.
inline bool pompa_fino(const std::function<bool()>& condizione,
                       std::chrono::milliseconds limite = std::chrono::seconds(15)) {
  const auto fine = std::chrono::steady_clock::now() + limite;
  for (;;) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (condizione()) return true;
    if (std::chrono::steady_clock::now() >= fine) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Iterates the default main context for a while (to see that something does NOT happen).
inline void pompa_per(std::chrono::milliseconds durata) {
  pompa_fino([] { return false; }, durata);
}

inline std::string comprimi(std::string_view dati) {
  std::string uscita(BrotliEncoderMaxCompressedSize(dati.size()), '\0');
  size_t lunghezza = uscita.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        dati.size(), reinterpret_cast<const uint8_t*>(dati.data()), &lunghezza,
                        reinterpret_cast<uint8_t*>(uscita.data()));
  uscita.resize(lunghezza);
  return uscita;
}

// Page files for a context: the compressed bytes live here, the table points at them.
class FilePagina {
 public:
  void aggiungi(std::string percorso, std::string mime, std::string_view testo) {
    voci_.push_back({std::move(percorso), std::move(mime), comprimi(testo)});
  }
  std::vector<piattaforma::FileIncorporato> tabella() const {
    std::vector<piattaforma::FileIncorporato> t;
    for (const Voce& v : voci_) t.push_back({v.percorso, v.mime, v.compresso});
    return t;
  }

 private:
  struct Voce {
    std::string percorso, mime, compresso;
  };
  std::vector<Voce> voci_;
};

// Records the one answer a call gets.
class RispostaRegistrata final : public piattaforma::RispostaComando {
 public:
  void risolvi(nlohmann::json v) override { registra(true, std::move(v)); }
  void rifiuta(nlohmann::json v) override { registra(false, std::move(v)); }
  std::vector<std::pair<bool, nlohmann::json>> risposte() const {
    std::lock_guard b(blocco_);
    return risposte_;
  }

 private:
  void registra(bool ok, nlohmann::json v) {
    std::lock_guard b(blocco_);
    risposte_.emplace_back(ok, std::move(v));
  }
  mutable std::mutex blocco_;
  std::vector<std::pair<bool, nlohmann::json>> risposte_;
};

// A PNG of 2 x 2 pixels.
std::string png_piccolo();

}  // namespace qoz::prove
