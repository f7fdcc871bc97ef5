// Requests of the integration tests stay on loopback, whatever the environment of the run says.
#pragma once

#include <cstdlib>

namespace qoz::test {

// Removes every proxy variable, both spellings, so that curl goes direct.
inline void senza_proxy() {
  for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                        "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"}) {
    ::unsetenv(v);
  }
}

}  // namespace qoz::test
