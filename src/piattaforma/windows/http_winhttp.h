// The HTTP port on WinHTTP (synchronous), proxies from the system settings. The limits of the
// settings map to WinHTTP's time-outs: the head's to sending and receiving the head, the
// body's and each read's to the receive time-out set before every read.
#pragma once

#include "piattaforma/http.h"

namespace qoz::piattaforma::os_windows {

class FabbricaHttpWinHttp final : public FabbricaHttp {
 public:
  std::expected<std::unique_ptr<ClienteHttp>, Errore> crea(
      const ImpostazioniHttp& impostazioni) override;
};

}  // namespace qoz::piattaforma::os_windows
