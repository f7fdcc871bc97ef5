// token.dat on any bytes: unprotecting never crashes and never accepts bytes that were not made
// under the key; whatever is protected comes back unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "piattaforma/linux/protezione_linux.h"

namespace {

std::filesystem::path cartella;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string modello = (std::filesystem::temp_directory_path() / "qoz-fuzz-XXXXXX").string();
  if (!mkdtemp(modello.data())) std::abort();
  cartella = modello;
  // The key is made once, so that every input is tried against the same one.
  if (!qoz::piattaforma::os_linux::proteggi_per_utente(cartella, "x")) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  using namespace qoz::piattaforma::os_linux;
  const std::string_view byte(reinterpret_cast<const char*>(dati), n);
  // Random bytes would need a forged tag: accepting one means the check is broken.
  if (sproteggi_per_utente(cartella, byte)) std::abort();
  auto protetto = proteggi_per_utente(cartella, byte);
  if (!protetto) std::abort();
  auto chiaro = sproteggi_per_utente(cartella, *protetto);
  if (!chiaro || *chiaro != byte) std::abort();
  // One flipped bit anywhere is refused.
  std::string guasto = *protetto;
  guasto[n % guasto.size()] = static_cast<char>(guasto[n % guasto.size()] ^ 0x01);
  if (sproteggi_per_utente(cartella, guasto)) std::abort();
  return 0;
}
