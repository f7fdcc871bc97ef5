/*
 * Builds a description of this PC and the list of the maker's installed programs from what the
 * system port reports. Each value arrives as an optional and is replaced by a fallback or skipped
 * when absent, so callers get usable data without an error path. Product names and publishers pass
 * through small text helpers, and slug_da_nome turns a program's display name into its key. No
 * state is kept between calls.
 */
#include "agente/macchina.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "agente/unicode.h"
#include "piattaforma/utf8.h"

namespace qoz {
namespace {

using piattaforma::InfoSistema;
using piattaforma::Sistema;

// Full Unicode lower-case mapping, independent of the user's language.
std::u32string minuscolo(std::string_view s) { return unicode::minuscolo(unicode::da_utf8(s)); }

// Unicode white space (the White_Space property) removed from both ends; ill-formed UTF-8
// becomes U+FFFD.
std::string senza_spazi(std::string_view s) {
  return std::string(unicode::senza_spazi(piattaforma::utf8_ripara(s)));
}

// An optional "+" then decimal digits only, within 32 bits unsigned.
std::optional<std::uint32_t> numero_build(std::string_view testo) {
  // from_chars takes no leading "+", so one is removed here; the digit check then refuses a second
  // sign, and "++5" gives nullopt.
  if (testo.starts_with('+')) testo.remove_prefix(1);
  if (testo.empty() || !std::ranges::all_of(testo, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t n = 0;
  const auto [fine, errore] = std::from_chars(testo.data(), testo.data() + testo.size(), n);
  // Digits alone can still overflow: 4294967296 is one past the largest 32-bit value and gives
  // nullopt.
  if (errore != std::errc{} || fine != testo.data() + testo.size()) return std::nullopt;
  return n;
}

std::string sostituisci_tutti(std::string testo, std::string_view da, std::string_view a) {
  // The search resumes after the inserted text, so a replacement that contains `da` is not
  // replaced again. `da` must not be empty: it would match at every step and the loop would not
  // end.
  for (std::size_t i = testo.find(da); i != std::string::npos; i = testo.find(da, i + a.size())) {
    testo.replace(i, da.size(), a);
  }
  return testo;
}

std::string nome_sistema(const std::optional<InfoSistema>& info) {
  if (!info) return "Windows";
  std::string prodotto = info->nome_prodotto.value_or("Windows");
  const auto build = info->build_corrente ? numero_build(*info->build_corrente) : std::nullopt;
  // Product "Windows 10 Pro" with build 22631 and display version "23H2" becomes "Windows 11 Pro
  // 23H2". A missing or unreadable build leaves the product name as reported.
  if (build && *build >= PRIMA_BUILD_WINDOWS_11) {
    prodotto = sostituisci_tutti(std::move(prodotto), "Windows 10", "Windows 11");
  }
  // Trimming also removes the joining space left at the end when there is no display version.
  return senza_spazi(prodotto + " " + info->versione_visualizzata.value_or(""));
}

std::uint32_t gib_arrotondati(std::optional<std::uint64_t> byte) {
  if (!byte) return 0;
  // Rounds to the nearest GiB, halves upward: 17000000000 bytes are about 15.83 GiB and give 16,
  // while less than half a GiB gives 0.
  const double gib = std::round(static_cast<double>(*byte) / 1073741824.0);
  constexpr double massimo = std::numeric_limits<std::uint32_t>::max();
  if (!(gib > 0.0)) return 0;
  // Converting a double beyond the target's range is undefined behaviour, and a 64-bit byte count
  // can reach about 2^34 GiB, so the value is capped before the cast.
  if (gib >= massimo) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(gib);
}

std::string nome_computer(const Sistema& sistema) {
  if (auto v = sistema.variabile("COMPUTERNAME")) return *v;
  if (auto h = sistema.nome_host(); h && !h->empty() && piattaforma::utf8_valido(*h)) return *h;
  return "PC";
}

bool editore_del_produttore(const std::optional<std::string>& editore) {
  return minuscolo(editore.value_or("")).find(U"corvanta") != std::u32string::npos;
}

}  // namespace

std::string slug_da_nome(std::string_view nome) {
  std::string slug;
  for (const char32_t c : minuscolo(nome)) {
    // Works on code points, not bytes, so an accented letter yields one "-". "Caffè 2.0!" becomes
    // "caff--2-0-" and, once trimmed, "caff--2-0": inner runs are kept.
    const bool tenuto = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    slug.push_back(tenuto ? static_cast<char>(c) : '-');
  }
  const std::size_t inizio = slug.find_first_not_of('-');
  // With nothing but "-" there is no start position, and substr would throw on npos.
  if (inizio == std::string::npos) return {};
  const std::size_t fine = slug.find_last_not_of('-') + 1;
  return slug.substr(inizio, std::min(fine - inizio, LUNGHEZZA_SLUG));
}

Macchina dati_macchina(const Sistema& sistema) {
  Macchina m;
  m.nome = nome_computer(sistema);
  m.sistema = nome_sistema(sistema.info_sistema());
  m.processore = senza_spazi(sistema.nome_processore().value_or(""));
  m.ramGb = gib_arrotondati(sistema.memoria_totale_byte());
  return m;
}

std::vector<ProgrammaInstallato> programmi_installati(const Sistema& sistema) {
  std::vector<ProgrammaInstallato> programmi;
  const auto voci = sistema.voci_disinstallazione();
  if (!voci) return programmi;
  for (const piattaforma::VoceDisinstallazione& v : *voci) {
    if (!editore_del_produttore(v.editore)) continue;
    ProgrammaInstallato p;
    // The entry's key stands in for a missing display name, and the slug is derived from whichever
    // was chosen.
    p.nome = v.nome_visualizzato.value_or(v.chiave);
    p.versione = v.versione_visualizzata.value_or("");
    p.slug = slug_da_nome(p.nome);
    if (p.slug.empty() || p.versione.empty()) continue;
    programmi.push_back(std::move(p));
  }
  // Entries with equal names are all kept, in the order the system listed them.
  std::ranges::stable_sort(programmi, {}, &ProgrammaInstallato::nome);
  return programmi;
}

nlohmann::json json_macchina(const Macchina& m) {
  return nlohmann::json{
      {"nome", m.nome}, {"sistema", m.sistema}, {"processore", m.processore}, {"ramGb", m.ramGb}};
}

}  // namespace qoz
