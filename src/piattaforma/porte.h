// The ports that the agent's own logic reaches the platform through.
#pragma once

#include "piattaforma/crittografia.h"
#include "piattaforma/http.h"
#include "piattaforma/orologio.h"
#include "piattaforma/rete.h"
#include "piattaforma/sistema.h"
#include "piattaforma/thread.h"

namespace qoz::piattaforma {

// Non-owning; the adapters outlive every thread that uses them. Each adapter may be used from
// any thread. In the program none is null; a test leaves null the ports its subject never
// reaches.
struct Porte {
  Sistema* sistema = nullptr;
  Orologio* orologio = nullptr;
  FabbricaHttp* http = nullptr;
  Rete* rete = nullptr;
  Crittografia* crittografia = nullptr;
  Thread* thread = nullptr;
};

}  // namespace qoz::piattaforma
