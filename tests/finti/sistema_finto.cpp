/*
 * Answers environment and machine queries from memory but does file work on the real disk, so
 * paths given to it have real effects. Each file operation first asks its failure hook and touches
 * the disk only if that gives no error; failures from the file system are turned into text by
 * testo. Browser and installer starts are only appended to lists. m_ guards the environment and
 * those lists, not the public fields, which tests should set before other threads use the object.
 */
#include "sistema_finto.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "piattaforma/utf8.h"

namespace qoz::finti {

namespace fs = std::filesystem;
using piattaforma::Errore;

namespace {

// Gives the system's message followed by the number: code 2 on Linux becomes "No such file or
// directory (os error 2)".
std::string testo(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

template <class G>
std::optional<Errore> guasto(const G& g, const fs::path& p) {
  // An unset hook counts as no failure; calling an empty std::function would throw.
  return g ? g(p) : std::nullopt;
}

const std::string kPrefissoProtetto = "protetto:";

}  // namespace

void SistemaFinto::imposta_variabile(const std::string& nome, const std::string& valore) {
  std::lock_guard l(m_);
  ambiente_[nome] = valore;
}

void SistemaFinto::rimuovi_variabile(const std::string& nome) {
  std::lock_guard l(m_);
  ambiente_.erase(nome);
}

std::optional<std::string> SistemaFinto::variabile(std::string_view nome) const {
  std::lock_guard l(m_);
  auto it = ambiente_.find(nome);
  // As the port says: a value that is not valid UTF-8 counts as not set.
  if (it == ambiente_.end() || !piattaforma::utf8_valido(it->second)) return std::nullopt;
  return it->second;
}

std::optional<fs::path> SistemaFinto::cartella_dati_locali() const { return dati_locali; }

std::expected<std::string, Errore> SistemaFinto::leggi_file(const fs::path& p) const {
  if (auto e = guasto(guasto_leggi, p)) return std::unexpected(*e);
  std::error_code ec;
  // Checked first because opening a directory as a stream can succeed on some platforms and fail
  // only when it is read.
  if (fs::is_directory(p, ec))
    return std::unexpected(testo(std::make_error_code(std::errc::is_a_directory)));
  // As the port says: only a regular file is read (a FIFO would block here).
  if (fs::exists(p, ec) && !fs::is_regular_file(p, ec))
    return std::unexpected(testo(std::make_error_code(std::errc::invalid_argument)));
  std::ifstream in(p, std::ios::binary);
  // Whatever the reason the open failed, the error given is "no such file".
  if (!in)
    return std::unexpected(testo(std::make_error_code(std::errc::no_such_file_or_directory)));
  std::ostringstream contenuto;
  // For an empty file this sets the fail bit on contenuto, which is not checked, so the result is
  // an empty string and not an error.
  contenuto << in.rdbuf();
  return std::move(contenuto).str();
}

std::expected<void, Errore> SistemaFinto::scrivi_file(const fs::path& p, std::string_view byte) {
  if (auto e = guasto(guasto_scrivi, p)) return std::unexpected(*e);
  std::error_code ec;
  if (fs::is_directory(p, ec))
    return std::unexpected(testo(std::make_error_code(std::errc::is_a_directory)));
  // Truncates an existing file at once, so a write that fails later does not leave the old
  // content. Missing parent folders are not created.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out)
    return std::unexpected(testo(std::make_error_code(std::errc::no_such_file_or_directory)));
  out.write(byte.data(), static_cast<std::streamsize>(byte.size()));
  // The flush pushes buffered bytes out now, so a write error is reported here instead of being
  // lost when the stream closes.
  if (!out.flush()) return std::unexpected(testo(std::make_error_code(std::errc::io_error)));
  return {};
}

std::expected<void, Errore> SistemaFinto::rinomina(const fs::path& da, const fs::path& a) {
  // The hook is given the destination, not the source, so a test selects the rename by its final
  // name.
  if (auto e = guasto(guasto_rinomina, a)) return std::unexpected(*e);
  std::error_code ec;
  fs::rename(da, a, ec);
  if (ec) return std::unexpected(testo(ec));
  return {};
}

std::expected<void, Errore> SistemaFinto::crea_cartelle(const fs::path& p) {
  if (auto e = guasto(guasto_crea_cartelle, p)) return std::unexpected(*e);
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return std::unexpected(testo(ec));
  return {};
}

std::expected<void, Errore> SistemaFinto::rimuovi_file(const fs::path& p) {
  if (auto e = guasto(guasto_rimuovi, p)) return std::unexpected(*e);
  std::error_code ec;
  // fs::remove reports a missing file as false with no error, so that case is turned into one
  // here.
  if (!fs::remove(p, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return std::unexpected(testo(ec));
  return {};
}

std::expected<void, Errore> SistemaFinto::rimuovi_albero(const fs::path& p) {
  // Shares its hook with rimuovi_file, so a hook meant for one of them must tell them apart by
  // path.
  if (auto e = guasto(guasto_rimuovi, p)) return std::unexpected(*e);
  std::error_code ec;
  // A count of zero without an error means the path did not exist, which is reported as a failure,
  // as in rimuovi_file.
  if (fs::remove_all(p, ec) == 0 && !ec)
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return std::unexpected(testo(ec));
  return {};
}

std::expected<std::string, Errore> SistemaFinto::proteggi(std::string_view dati) {
  if (guasto_proteggi) return std::unexpected(*guasto_proteggi);
  // For user "utente", the bytes "abc" become "protetto:utente:abc".
  return kPrefissoProtetto + utente + ":" + std::string(dati);
}

std::optional<std::string> SistemaFinto::sproteggi(std::string_view dati) {
  const std::string atteso = kPrefissoProtetto + utente + ":";
  // The user name is part of the expected prefix, so data protected under another name gives
  // nullopt, as does data without the prefix.
  if (!dati.starts_with(atteso)) return std::nullopt;
  return std::string(dati.substr(atteso.size()));
}

std::expected<void, Errore> SistemaFinto::apri_indirizzo(const std::string& indirizzo) {
  std::lock_guard l(m_);
  aperti_.push_back(indirizzo);
  return {};
}

std::vector<std::string> SistemaFinto::indirizzi_aperti() const {
  std::lock_guard l(m_);
  return aperti_;
}

std::expected<void, Errore> SistemaFinto::avvia_installatore(
    const fs::path& file, const std::vector<std::string>& argomenti) {
  // An injected failure returns before the start is recorded, so installatori_avviati lists only
  // starts that succeeded.
  if (guasto_avvia_installatore) return std::unexpected(*guasto_avvia_installatore);
  std::lock_guard l(m_);
  avviati_.emplace_back(file, argomenti);
  return {};
}

std::vector<std::pair<fs::path, std::vector<std::string>>> SistemaFinto::installatori_avviati()
    const {
  std::lock_guard l(m_);
  return avviati_;
}

std::optional<std::string> SistemaFinto::nome_host() const { return host; }
std::optional<piattaforma::InfoSistema> SistemaFinto::info_sistema() const { return info; }
std::optional<std::string> SistemaFinto::nome_processore() const { return processore; }
std::optional<std::uint64_t> SistemaFinto::memoria_totale_byte() const { return memoria; }
std::optional<std::vector<piattaforma::VoceDisinstallazione>> SistemaFinto::voci_disinstallazione()
    const {
  return voci;
}

#ifdef _WIN32
// No mkdtemp: a random name, tried until one is new.
CartellaTemporanea::CartellaTemporanea() {
  std::random_device caso;
  for (int prova = 0; prova < 100; ++prova) {
    const fs::path p = fs::temp_directory_path() / ("qoz-test-" + std::to_string(caso()));
    // create_directory gives false when the folder already exists, and the loop then tries another
    // name; other errors throw.
    if (fs::create_directory(p)) {
      percorso_ = p;
      return;
    }
  }
  throw std::runtime_error("create_directory");
}
#else
CartellaTemporanea::CartellaTemporanea() {
  std::string modello = (fs::temp_directory_path() / "qoz-test-XXXXXX").string();
  // mkdtemp replaces the X characters in the buffer with the name it created, so modello must be
  // writable and holds the real path afterwards.
  if (::mkdtemp(modello.data()) == nullptr) throw std::runtime_error("mkdtemp");
  percorso_ = modello;
}
#endif

CartellaTemporanea::~CartellaTemporanea() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor; the error
  // is ignored.
  fs::remove_all(percorso_, ec);
}

}  // namespace qoz::finti
