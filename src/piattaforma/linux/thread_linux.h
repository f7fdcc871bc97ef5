// The thread port on Linux: std::thread, detached, named with pthread_setname_np.
#pragma once

#include "piattaforma/thread.h"

namespace qoz::piattaforma::os_linux {

class ThreadLinux final : public Thread {
 public:
  std::expected<void, Errore> avvia(std::string_view nome, std::function<void()> lavoro) override;
};

}  // namespace qoz::piattaforma::os_linux
