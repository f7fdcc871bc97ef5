/*
 * Decodes UTF-8 forwards and backwards, and builds trimming and lower-casing on top of that.
 * Character properties come from sorted range tables searched by bisection, and the lower-case
 * mappings from a table sorted by source code point. Trimming works on the bytes and returns a
 * view into its input, while lower-casing works on code points so that it can look at a letter's
 * neighbours.
 */
#include "agente/unicode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "piattaforma/utf8.h"

namespace qoz::unicode {
namespace {

struct Intervallo {
  char32_t primo;
  char32_t ultimo;
};
struct Minuscola {
  char32_t da;
  std::array<char32_t, 3> a;  // zero-padded
};

#include "unicode_tabelle.inc"

// The table must be sorted with ranges that do not overlap: then only the last range starting at
// or before c can hold it. With 41-5A and 61-7A, 5B finds 61-7A as the first later start, steps
// back to 41-5A and fails against 5A.
bool in(std::span<const Intervallo> tabella, char32_t c) {
  const auto it = std::ranges::upper_bound(tabella, c, {}, &Intervallo::primo);
  return it != tabella.begin() && c <= std::prev(it)->ultimo;
}

constexpr char32_t SIGMA_MAIUSCOLA = 0x3A3;
constexpr char32_t SIGMA_FINALE = 0x3C2;
constexpr char32_t SOSTITUTO = 0xFFFD;

bool ignorabile(char32_t c) { return in(IGNORABILI_MAIUSCOLE, c); }
bool con_maiuscole(char32_t c) { return in(CON_MAIUSCOLE, c); }

// A cased letter before position i, past case-ignorable ones.
bool preceduto_da_lettera(std::u32string_view s, std::size_t i) {
  while (i > 0) {
    const char32_t c = s[--i];
    if (ignorabile(c)) continue;
    return con_maiuscole(c);
  }
  return false;
}

bool seguito_da_lettera(std::u32string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (ignorabile(c)) continue;
    return con_maiuscole(c);
  }
  return false;
}

bool continuazione(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// E2 82 AC, for example, keeps 2 from the lead byte, then gives 0x82 and finally 0x20AC, six bits
// per continuation byte.
char32_t successivo(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  std::size_t lunghezza = 0;
  char32_t c = 0;
  unsigned char minimo = 0x80;
  unsigned char massimo = 0xBF;
  // C0 and C1 could only begin overlong forms, so they fall to the last branch together with stray
  // continuation bytes and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    lunghezza = 2;
    c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    lunghezza = 3;
    c = b0 & 0x0Fu;
    if (b0 == 0xE0) minimo = 0xA0;   // overlong
    if (b0 == 0xED) massimo = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    lunghezza = 4;
    c = b0 & 0x07u;
    if (b0 == 0xF0) minimo = 0x90;   // overlong
    if (b0 == 0xF4) massimo = 0x8F;  // beyond U+10FFFF
  } else {
    return NON_VALIDO;
  }
  for (std::size_t k = 1; k < lunghezza; ++k) {
    if (i >= s.size()) return NON_VALIDO;
    const auto b = static_cast<unsigned char>(s[i]);
    // The offending byte is not consumed: E2 82 41 gives one NON_VALIDO, and the next call starts
    // at 41 and returns "A".
    if (k == 1 ? (b < minimo || b > massimo) : !continuazione(b)) return NON_VALIDO;
    c = (c << 6) | (b & 0x3Fu);
    ++i;
  }
  return c;
}

char32_t precedente(std::string_view s, std::size_t& i) {
  const std::size_t fine = i;
  // A sequence is at most four bytes: try each start whose decoding ends exactly at i.
  for (std::size_t passo = 1; passo <= 4 && passo <= fine; ++passo) {
    std::size_t j = fine - passo;
    const auto b = static_cast<unsigned char>(s[j]);
    // Continuation bytes cannot start a sequence, so the search moves further back, up to the
    // fourth byte.
    if (passo < 4 && continuazione(b)) continue;
    const char32_t c = successivo(s.substr(0, fine), j);
    // The decoding must use up every byte before fine. In 41 80 the candidate 41 decodes alone and
    // ends one byte short, so the result is NON_VALIDO and only 80 is stepped over.
    if (c != NON_VALIDO && j == fine) {
      i = fine - passo;
      return c;
    }
    break;
  }
  i = fine - 1;
  return NON_VALIDO;
}

std::u32string da_utf8(std::string_view s) {
  std::u32string u;
  u.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = successivo(s, i);
    u.push_back(c == NON_VALIDO ? SOSTITUTO : c);
  }
  return u;
}

std::string a_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) qoz::piattaforma::utf8_aggiungi(out, c);
  return out;
}

bool spazio_bianco(char32_t c) { return in(SPAZI_BIANCHI, c); }

std::u32string minuscolo(std::u32string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    // A sigma with no cased letter before it, or with one after it, takes the ordinary table
    // mapping below.
    if (c == SIGMA_MAIUSCOLA && preceduto_da_lettera(s, i) && !seguito_da_lettera(s, i)) {
      out.push_back(SIGMA_FINALE);
      continue;
    }
    // A code point missing from the table is copied unchanged; one that is found may expand to as
    // many as three.
    const auto it = std::ranges::lower_bound(MINUSCOLE, c, {}, &Minuscola::da);
    if (it == std::end(MINUSCOLE) || it->da != c) {
      out.push_back(c);
      continue;
    }
    for (char32_t a : it->a) {
      if (a != 0) out.push_back(a);
    }
  }
  return out;
}

std::string_view senza_spazi(std::string_view s) {
  std::size_t inizio = 0;
  while (inizio < s.size()) {
    std::size_t i = inizio;
    if (!spazio_bianco(successivo(s, i))) break;
    inizio = i;
  }
  std::size_t fine = s.size();
  while (fine > inizio) {
    std::size_t i = fine;
    // Stopping at inizio keeps fine - inizio from wrapping below zero.
    if (!spazio_bianco(precedente(s, i)) || i < inizio) break;
    fine = i;
  }
  return s.substr(inizio, fine - inizio);
}

}  // namespace qoz::unicode
