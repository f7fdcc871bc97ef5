// The ports that the agent's own logic reaches the platform through.
#pragma once

#include "piattaforma/crittografia.h"
#include "piattaforma/http.h"
#include "piattaforma/orologio.h"
#include "piattaforma/rete.h"
#include "piattaforma/sistema.h"

namespace qoz::piattaforma {

// Non-owning; the adapters outlive every thread that uses them.
struct Porte {
  Sistema* sistema = nullptr;
  Orologio* orologio = nullptr;
  FabbricaHttp* http = nullptr;
  Rete* rete = nullptr;
  Crittografia* crittografia = nullptr;
};

}  // namespace qoz::piattaforma
