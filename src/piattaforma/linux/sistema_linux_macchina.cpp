// Machine facts on Linux: host name, os-release, /proc/cpuinfo, sysinfo, and the uninstall
// entries kept as folders of value files under the user's data folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <expected>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "piattaforma/linux/descrittore.h"
#include "piattaforma/linux/sistema_linux.h"
#include "piattaforma/utf8.h"

namespace qoz::piattaforma::os_linux {
namespace {

namespace fs = std::filesystem;

// Values and os-release larger than this count as absent.
constexpr std::size_t LIMITE_FILE = 64 * 1024;
// Only this much of /proc/cpuinfo is looked at: the first processor comes first.
constexpr std::size_t LIMITE_CPUINFO = 64 * 1024;

class Cartella {
 public:
  explicit Cartella(DIR* d) : d_(d) {}
  ~Cartella() {
    if (d_ != nullptr) ::closedir(d_);
  }
  Cartella(const Cartella&) = delete;
  Cartella& operator=(const Cartella&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

enum class Oltre { assente, tronca };
enum class Collegamenti { seguiti, rifiutati };

// A regular file's bytes, at most `limite` of them; the error is an errno value (EFBIG for a
// larger file unless it is to be cut, ELOOP for a refused symbolic link). Never blocks on a
// FIFO or device.
std::expected<std::string, int> leggi_limitato(const fs::path& p, std::size_t limite, Oltre oltre,
                                               Collegamenti collegamenti = Collegamenti::seguiti) {
  const int nofollow = collegamenti == Collegamenti::rifiutati ? O_NOFOLLOW : 0;
  DescrittoreFile fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | nofollow));
  if (fd.get() < 0) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EISDIR);
  std::string byte;
  char blocco[8192];
  while (byte.size() <= limite) {
    const ssize_t n = ::read(fd.get(), blocco, sizeof blocco);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return byte;
    byte.append(blocco, static_cast<std::size_t>(n));
  }
  if (oltre == Oltre::assente) return std::unexpected(EFBIG);
  byte.resize(limite);
  return byte;
}

// Lines without their "\n" (and a "\r" before it).
std::vector<std::string_view> righe(std::string_view testo) {
  std::vector<std::string_view> out;
  while (!testo.empty()) {
    const std::size_t a_capo = testo.find('\n');
    std::string_view riga = testo.substr(0, a_capo);
    if (riga.ends_with('\r')) riga.remove_suffix(1);
    out.push_back(riga);
    if (a_capo == std::string_view::npos) break;
    testo.remove_prefix(a_capo + 1);
  }
  return out;
}

std::string_view senza_blank(std::string_view s) {
  const std::size_t inizio = s.find_first_not_of(" \t");
  if (inizio == std::string_view::npos) return {};
  return s.substr(inizio, s.find_last_not_of(" \t") - inizio + 1);
}

// One os-release value in shell style: double quotes (where \ escapes " \ ` $), single quotes
// (literal), and backslash escapes outside quotes; unquoted trailing blanks are dropped.
std::string valore_shell(std::string_view v) {
  std::string out;
  std::size_t tenuti = 0;  // length of out up to its last quoted or non-blank character
  enum { fuori, doppie, singole } stato = fuori;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    switch (stato) {
      case fuori:
        if (c == '"') {
          stato = doppie;
        } else if (c == '\'') {
          stato = singole;
        } else if (c == '\\') {
          if (i + 1 < v.size()) out.push_back(v[++i]);
        } else {
          out.push_back(c);
          if (c != ' ' && c != '\t') tenuti = out.size();
          continue;
        }
        tenuti = out.size();
        break;
      case doppie:
        if (c == '"') {
          stato = fuori;
        } else if (c == '\\' && i + 1 < v.size()) {
          const char d = v[i + 1];
          if (d == '"' || d == '\\' || d == '`' || d == '$') {
            out.push_back(d);
            ++i;
          } else {
            out.push_back(c);
          }
        } else if (c != '\\') {
          out.push_back(c);
        }
        tenuti = out.size();
        break;
      case singole:
        if (c == '\'') {
          stato = fuori;
        } else {
          out.push_back(c);
        }
        tenuti = out.size();
        break;
    }
  }
  out.resize(tenuti);
  return out;
}

// KEY=value assignments; comments and malformed lines are skipped, the last assignment wins.
std::map<std::string, std::string, std::less<>> assegnazioni(std::string_view testo) {
  std::map<std::string, std::string, std::less<>> valori;
  for (std::string_view riga : righe(testo)) {
    riga = senza_blank(riga);
    if (riga.empty() || riga.front() == '#') continue;
    const std::size_t uguale = riga.find('=');
    if (uguale == std::string_view::npos) continue;
    const std::string_view chiave = senza_blank(riga.substr(0, uguale));
    if (chiave.empty()) continue;
    valori[std::string(chiave)] = valore_shell(senza_blank(riga.substr(uguale + 1)));
  }
  return valori;
}

std::string testo_riparato(std::string byte) {
  while (!byte.empty() && byte.back() == '\0') byte.pop_back();
  return utf8_ripara(byte);
}

// Whether well-formed UTF-8 holds nothing but white space (the Unicode White_Space property,
// the set the agent trims names by).
bool solo_spazi_unicode(std::string_view testo) {
  for (std::size_t i = 0; i < testo.size();) {
    const auto b = static_cast<unsigned char>(testo[i]);
    const std::size_t lunghezza = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    auto c = static_cast<char32_t>(lunghezza == 1 ? b : (b & (0x7Fu >> lunghezza)));
    for (std::size_t k = 1; k < lunghezza && i + k < testo.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(testo[i + k]) & 0x3F);
    }
    i += lunghezza;
    const bool spazio = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
                        c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
                        c == 0x202F || c == 0x205F || c == 0x3000;
    if (!spazio) return false;
  }
  return true;
}

// A value file of an uninstall entry: absent when missing, unreadable, not a regular file, a
// symbolic link (whatever it points at) or larger than LIMITE_FILE.
std::optional<std::string> valore_voce(const fs::path& cartella, const char* nome) {
  auto byte = leggi_limitato(cartella / nome, LIMITE_FILE, Oltre::assente, Collegamenti::rifiutati);
  if (!byte) return std::nullopt;
  return testo_riparato(std::move(*byte));
}

}  // namespace

std::optional<std::string> SistemaLinux::nome_host() const {
  char nome[HOST_NAME_MAX + 2] = {};
  if (::gethostname(nome, sizeof nome - 1) != 0) return std::nullopt;
  std::string host(nome);
  if (host.empty() || !utf8_valido(host)) return std::nullopt;
  return host;
}

// PRETTY_NAME, else NAME, else "Linux" (the documented default of both); a value of white space
// only counts as unset, as it would leave no name once trimmed. The build and the display
// version have no Linux counterpart.
std::optional<InfoSistema> SistemaLinux::info_sistema() const {
  auto testo = leggi_limitato(percorsi_.os_release, LIMITE_FILE, Oltre::assente);
  if (!testo && testo.error() == ENOENT) {
    testo = leggi_limitato(percorsi_.os_release_riserva, LIMITE_FILE, Oltre::assente);
  }
  std::string nome = "Linux";
  if (testo) {
    const auto valori = assegnazioni(*testo);
    for (const char* chiave : {"PRETTY_NAME", "NAME"}) {
      auto it = valori.find(chiave);
      if (it == valori.end()) continue;
      if (std::string riparato = utf8_ripara(it->second); !solo_spazi_unicode(riparato)) {
        nome = std::move(riparato);
        break;
      }
    }
  }
  InfoSistema info;
  info.nome_prodotto = std::move(nome);
  return info;
}

std::optional<std::string> SistemaLinux::nome_processore() const {
  auto testo = leggi_limitato(percorsi_.cpuinfo, LIMITE_CPUINFO, Oltre::tronca);
  if (!testo) return std::nullopt;
  for (std::string_view riga : righe(*testo)) {
    const std::size_t due_punti = riga.find(':');
    if (due_punti == std::string_view::npos) continue;
    if (senza_blank(riga.substr(0, due_punti)) != "model name") continue;
    return utf8_ripara(riga.substr(due_punti + 1));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> SistemaLinux::memoria_totale_byte() const {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return std::nullopt;
  std::uint64_t byte = 0;
  const std::uint64_t unita = info.mem_unit == 0 ? 1 : info.mem_unit;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.totalram), unita, &byte)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return byte;
}

// <data folder>/Corvanta/Uninstall/<entry>/{Publisher,DisplayName,DisplayVersion}; entries in
// byte order of their names. Names that are not UTF-8 and anything but folders are skipped.
std::optional<std::vector<VoceDisinstallazione>> SistemaLinux::voci_disinstallazione() const {
  const auto dati = cartella_dati_locali();
  if (!dati) return std::nullopt;
  const fs::path radice = *dati / "Corvanta" / "Uninstall";
  Cartella cartella(::opendir(radice.c_str()));
  if (cartella.get() == nullptr) return std::nullopt;

  std::vector<std::string> nomi;
  while (const dirent* voce = ::readdir(cartella.get())) {
    const std::string_view nome = voce->d_name;
    if (nome == "." || nome == ".." || !utf8_valido(nome)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(cartella.get()), voce->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) continue;
    nomi.emplace_back(nome);
  }
  std::ranges::sort(nomi);

  std::vector<VoceDisinstallazione> voci;
  voci.reserve(nomi.size());
  for (std::string& nome : nomi) {
    const fs::path sotto = radice / nome;
    VoceDisinstallazione v;
    v.editore = valore_voce(sotto, "Publisher");
    v.nome_visualizzato = valore_voce(sotto, "DisplayName");
    v.versione_visualizzata = valore_voce(sotto, "DisplayVersion");
    v.chiave = std::move(nome);
    voci.push_back(std::move(v));
  }
  return voci;
}

}  // namespace qoz::piattaforma::os_linux
