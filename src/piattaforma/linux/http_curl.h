// The HTTP port on libcurl. Each request has its own easy and multi handle, driven by a loop of
// our own so that the head, the whole body and each single read of the body keep their own
// deadlines; the body waits (paused) until leggi_corpo asks for it.
#pragma once

#include <chrono>
#include <functional>

#include "piattaforma/http.h"

namespace qoz::piattaforma::os_linux {

class FabbricaHttpCurl final : public FabbricaHttp {
 public:
  // For tests only: maps every non-zero limit of the settings to the limit actually used.
  using Accorcia = std::function<std::chrono::milliseconds(std::chrono::milliseconds)>;

  explicit FabbricaHttpCurl(Accorcia accorcia = {});

  std::expected<std::unique_ptr<ClienteHttp>, Errore> crea(
      const ImpostazioniHttp& impostazioni) override;

 private:
  Accorcia accorcia_;
};

}  // namespace qoz::piattaforma::os_linux
