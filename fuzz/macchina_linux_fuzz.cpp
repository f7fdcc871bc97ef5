// The os-release and cpuinfo readers on any bytes: the facts they give are well-formed UTF-8,
// the product name is never empty or blank only, and a processor name holds no line break.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "piattaforma/linux/sistema_linux.h"
#include "piattaforma/utf8.h"

namespace {

std::filesystem::path cartella;

void scrivi(const std::filesystem::path& p, std::string_view byte) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(byte.data(), static_cast<std::streamsize>(byte.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string modello = (std::filesystem::temp_directory_path() / "qoz-fuzz-XXXXXX").string();
  if (!mkdtemp(modello.data())) std::abort();
  cartella = modello;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
  using namespace qoz::piattaforma;
  const std::string_view byte(reinterpret_cast<const char*>(dati), n);
  scrivi(cartella / "os-release", byte);
  scrivi(cartella / "cpuinfo", byte);
  const os_linux::SistemaLinux sistema(
      {cartella / "os-release", cartella / "assente", cartella / "cpuinfo"});

  const auto info = sistema.info_sistema();
  if (!info || !info->nome_prodotto || !utf8_valido(*info->nome_prodotto)) std::abort();
  if (info->nome_prodotto->find_first_not_of(" \t\n\r\f\v") == std::string::npos) std::abort();
  if (const auto processore = sistema.nome_processore()) {
    if (!utf8_valido(*processore) || processore->find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
