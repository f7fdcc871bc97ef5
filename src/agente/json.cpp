/*
 * Reads strict JSON into a Valore tree, hands typed fields out of it and writes JSON text back.
 * analizza runs a Lettore over the text: its parsing methods share one index, each takes over at
 * the current byte and leaves the index after what it read, and false travels up the recursion
 * with the message in errore_. Callers then pick members with membro_unico or campi_record, which
 * return pointers into the tree, and pass them to the leggi_ functions, where a null pointer means
 * an absent field. The tree must therefore outlive those pointers.
 */
#include "agente/json.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "piattaforma/utf8.h"

namespace qoz::json_rigido {
namespace {

using Tipo = Valore::Tipo;
using Json = nlohmann::json;

// Reads one JSON text into a Valore tree by recursive descent; the recursion is bounded by
// PROFONDITA_MASSIMA and the tree by VALORI_MASSIMI.
class Lettore {
 public:
  // Only a view is kept: the text must outlive the reader, while the finished tree owns copies of
  // its strings. One reader serves one call of leggi, since index, count and error are not reset.
  explicit Lettore(std::string_view testo) : t_(testo) {}

  std::expected<Valore, Errore> leggi() {
    Valore radice;
    spazi();
    if (!valore(radice, 0)) return std::unexpected(errore_);
    spazi();
    // One value per text: "1 2" fails here with position 2, a byte offset from 0.
    if (i_ != t_.size()) {
      errore("testo dopo il valore");
      return std::unexpected(errore_);
    }
    return radice;
  }

 private:
  bool errore(std::string_view motivo) {
    if (errore_.empty()) errore_ = std::string(motivo) + " alla posizione " + std::to_string(i_);
    return false;
  }
  bool fine() const { return i_ >= t_.size(); }
  char corrente() const { return t_[i_]; }

  void spazi() {
    while (!fine() &&
           (corrente() == ' ' || corrente() == '\t' || corrente() == '\n' || corrente() == '\r')) {
      ++i_;
    }
  }

  // Counts containers and scalars alike, but not keys: [1,{"a":2}] is 4 values. The limit itself
  // is still accepted.
  bool conta() {
    if (++valori_ <= VALORI_MASSIMI) return true;
    errore_ = "più di " + std::to_string(VALORI_MASSIMI) + " valori";
    return false;
  }

  bool valore(Valore& v, std::size_t profondita) {
    if (!conta()) return false;
    if (fine()) return errore("valore mancante");
    switch (corrente()) {
      case '{':
      case '[':
        // profondita is the number of containers already open, 0 at the root, so exactly
        // PROFONDITA_MASSIMA nested levels pass and the next one fails before any recursion.
        if (profondita >= PROFONDITA_MASSIMA) {
          errore_ = "annidamento oltre " + std::to_string(PROFONDITA_MASSIMA) + " livelli";
          return false;
        }
        return corrente() == '{' ? oggetto(v, profondita + 1) : array(v, profondita + 1);
      case '"':
        v.tipo = Tipo::stringa;
        return stringa(v.testo);
      case 't':
        v.tipo = Tipo::booleano;
        v.booleano = true;
        return parola("true");
      case 'f':
        v.tipo = Tipo::booleano;
        return parola("false");
      case 'n':
        return parola("null");
      default:
        return numero(v);
    }
  }

  bool parola(std::string_view p) {
    // substr stops at the end of the text, so a cut "tru" simply compares unequal. "truex" passes
    // here and is refused by whoever reads the x.
    if (t_.substr(i_, p.size()) != p) return errore("letterale non valido");
    i_ += p.size();
    return true;
  }

  bool array(Valore& v, std::size_t profondita) {
    v.tipo = Tipo::array;
    ++i_;
    spazi();
    // The empty array is settled before the loop; inside it a value must follow each comma, so
    // "[1,]" fails with "valore non valido" at position 3.
    if (!fine() && corrente() == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      spazi();
      // The reference to the new element stays good during the call, because the recursion appends
      // only to that element's own containers.
      if (!valore(v.elementi.emplace_back(), profondita)) return false;
      spazi();
      if (fine()) return errore("array non chiuso");
      if (corrente() == ']') {
        ++i_;
        return true;
      }
      if (corrente() != ',') return errore("atteso ',' o ']'");
      ++i_;
    }
  }

  bool oggetto(Valore& v, std::size_t profondita) {
    v.tipo = Tipo::oggetto;
    ++i_;
    spazi();
    if (!fine() && corrente() == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      spazi();
      if (fine() || corrente() != '"') return errore("attesa una chiave");
      // Members stay in text order, repeated keys included; a repetition becomes an error only
      // when membro_unico or campi_record is asked for that key.
      Membro& m = v.membri.emplace_back();
      if (!stringa(m.chiave)) return false;
      spazi();
      if (fine() || corrente() != ':') return errore("atteso ':'");
      ++i_;
      spazi();
      if (!valore(m.valore, profondita)) return false;
      spazi();
      if (fine()) return errore("oggetto non chiuso");
      if (corrente() == '}') {
        ++i_;
        return true;
      }
      if (corrente() != ',') return errore("atteso ',' o '}'");
      ++i_;
    }
  }

  // Four hexadecimal digits after "\u".
  bool esadecimale(std::uint32_t& codice) {
    if (t_.size() - i_ < 4) return errore("escape \\u troncato");
    codice = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t_[i_++];
      codice <<= 4;
      if (c >= '0' && c <= '9') {
        codice |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        codice |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        codice |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return errore("escape \\u non esadecimale");
      }
    }
    return true;
  }

  // c must be a code point up to 0x10FFFF and no surrogate, which escape ensures. 0xE9 becomes C3
  // A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
  static void utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  bool escape(std::string& out) {
    if (fine()) return errore("escape troncato");
    const char c = t_[i_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return errore("escape sconosciuto");
    }
    std::uint32_t codice = 0;
    if (!esadecimale(codice)) return false;
    if (codice >= 0xDC00 && codice <= 0xDFFF) return errore("surrogato basso solitario");
    if (codice >= 0xD800 && codice <= 0xDBFF) {
      std::uint32_t basso = 0;
      if (t_.substr(i_, 2) != "\\u") return errore("surrogato alto solitario");
      i_ += 2;
      if (!esadecimale(basso)) return false;
      if (basso < 0xDC00 || basso > 0xDFFF) return errore("surrogato alto solitario");
      // For D83D and DE00: 0x3D << 10 is 0xF400, the low half adds 0x200, and with 0x10000 the sum
      // is 0x1F600.
      codice = 0x10000 + ((codice - 0xD800) << 10) + (basso - 0xDC00);
    }
    utf8(out, codice);
    return true;
  }

  bool stringa(std::string& out) {
    ++i_;  // the opening quotation mark
    const std::size_t inizio = i_;
    for (;;) {
      // A run of plain bytes is copied at once, then checked as UTF-8.
      const std::size_t da = i_;
      // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and end
      // the run as a control character.
      while (!fine() && corrente() != '"' && corrente() != '\\' &&
             static_cast<unsigned char>(corrente()) >= 0x20) {
        ++i_;
      }
      const std::string_view parte = t_.substr(da, i_ - da);
      // A run ends at an ASCII byte or at the end of the text, so checking each run by itself
      // cannot split a valid sequence. The error points at the start of the run.
      if (!piattaforma::utf8_valido(parte)) {
        i_ = da;
        return errore("UTF-8 non valido");
      }
      out += parte;
      if (fine()) {
        i_ = inizio;
        return errore("stringa non chiusa");
      }
      const char c = t_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c != '\\') return errore("carattere di controllo non escapato");
      ++i_;
      if (!escape(out)) return false;
    }
  }

  static bool cifra(char c) { return c >= '0' && c <= '9'; }

  // Bytes that the switch in valore does not name land here, so this is also where junk such as
  // "x" is refused.
  bool numero(Valore& v) {
    const std::size_t inizio = i_;
    if (!fine() && corrente() == '-') ++i_;
    if (fine() || !cifra(corrente())) return errore("valore non valido");
    // A leading 0 stands alone: for "01" the literal is "0" and the caller finds the 1 as extra
    // text.
    if (corrente() == '0') {
      ++i_;
    } else {
      while (!fine() && cifra(corrente())) ++i_;
    }
    // Decided by spelling, not by value: 1.0 and 1e2 become numero, and leggi_intero refuses them.
    bool intero = true;
    if (!fine() && corrente() == '.') {
      intero = false;
      ++i_;
      if (fine() || !cifra(corrente())) return errore("cifre mancanti dopo '.'");
      while (!fine() && cifra(corrente())) ++i_;
    }
    if (!fine() && (corrente() == 'e' || corrente() == 'E')) {
      intero = false;
      ++i_;
      if (!fine() && (corrente() == '+' || corrente() == '-')) ++i_;
      if (fine() || !cifra(corrente())) return errore("cifre mancanti nell'esponente");
      while (!fine() && cifra(corrente())) ++i_;
    }
    const std::string_view letterale = t_.substr(inizio, i_ - inizio);
    if (intero) {
      std::int64_t n = 0;
      const auto [fine_numero, esito] =
          std::from_chars(letterale.data(), letterale.data() + letterale.size(), n);
      // 9223372036854775807 still fits; with 9223372036854775808 from_chars reports a range error
      // and the literal goes on to be kept as text.
      if (esito == std::errc() && fine_numero == letterale.data() + letterale.size()) {
        v.tipo = Tipo::intero;
        v.intero = n;
        return true;
      }
    }
    // A fraction, an exponent or an integer beyond 64 bits, of any size: kept as written.
    v.tipo = Tipo::numero;
    v.testo = letterale;
    return true;
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::size_t valori_ = 0;
  Errore errore_;
};

constexpr std::string_view kBom = "\xEF\xBB\xBF";

const char* nome_tipo(Tipo t) {
  switch (t) {
    case Tipo::nullo:
      return "null";
    case Tipo::booleano:
      return "booleano";
    case Tipo::intero:
      return "intero";
    case Tipo::numero:
      return "numero";
    case Tipo::stringa:
      return "stringa";
    case Tipo::array:
      return "array";
    case Tipo::oggetto:
      return "oggetto";
  }
  return "?";
}

std::unexpected<Errore> tipo_errato(const Valore& v, const char* atteso) {
  return std::unexpected(Errore("atteso ") + atteso + ", trovato " + nome_tipo(v.tipo));
}

std::unexpected<Errore> mancante() { return std::unexpected(Errore("campo mancante")); }

}  // namespace

Valore::~Valore() {
  // A leaf ends here without building the list, which is also what stops the recursion for
  // children that stacca leaves behind.
  if (elementi.empty() && membri.empty()) return;
  // Children with children of their own move to a work list, so that no destructor below this
  // one has children left; the others (most of a wide tree) go with their container.
  std::vector<Valore> pila;
  const auto con_figli = [](const Valore& v) { return !v.elementi.empty() || !v.membri.empty(); };
  const auto stacca = [&pila, &con_figli](Valore& v) {
    for (auto& e : v.elementi) {
      if (con_figli(e)) pila.push_back(std::move(e));
    }
    for (auto& m : v.membri) {
      if (con_figli(m.valore)) pila.push_back(std::move(m.valore));
    }
    v.elementi.clear();
    v.membri.clear();
  };
  stacca(*this);
  while (!pila.empty()) {
    // Moved out rather than referred to, because stacca pushes onto pila and may move its storage.
    // For [[[1]]] pila holds [[1]], then [1], then nothing.
    Valore v = std::move(pila.back());
    pila.pop_back();
    stacca(v);
  }
}

std::expected<Valore, Errore> analizza(std::string_view testo) {
  // Named apart from other errors: a byte-order mark is what a careless editor adds.
  if (testo.starts_with(kBom)) return std::unexpected(Errore("byte-order mark"));
  return Lettore(testo).leggi();
}

// Three outcomes: an error, a null pointer for an absent key, or a pointer into oggetto. A key
// whose value is null gives a real pointer to a nullo value. The scan goes on after a match, since
// only that reveals a second one.
std::expected<const Valore*, Errore> membro_unico(const Valore& oggetto, std::string_view chiave) {
  if (oggetto.tipo != Tipo::oggetto) return tipo_errato(oggetto, "oggetto");
  const Valore* trovato = nullptr;
  for (const auto& m : oggetto.membri) {
    if (m.chiave != chiave) continue;
    if (trovato != nullptr) return std::unexpected("chiave ripetuta: " + std::string(chiave));
    trovato = &m.valore;
  }
  return trovato;
}

std::expected<std::vector<const Valore*>, Errore> campi_record(
    const Valore& v, std::span<const std::string_view> chiavi, Posizioni posizioni) {
  // campi[i] belongs to chiavi[i] in both forms, and null marks a missing field. Unknown keys of
  // an object are ignored.
  std::vector<const Valore*> campi(chiavi.size(), nullptr);
  if (v.tipo == Tipo::oggetto) {
    for (const auto& m : v.membri) {
      for (std::size_t i = 0; i < chiavi.size(); ++i) {
        if (m.chiave != chiavi[i]) continue;
        if (campi[i] != nullptr) return std::unexpected("chiave ripetuta: " + m.chiave);
        campi[i] = &m.valore;
      }
    }
    return campi;
  }
  if (v.tipo == Tipo::array) {
    const std::size_t n = v.elementi.size();
    // With three keys, [1,2] gives "array di 2 elementi" under esattamente; otherwise the third
    // field stays null. Four elements fail either way.
    if (n > chiavi.size() || (posizioni == Posizioni::esattamente && n != chiavi.size())) {
      return std::unexpected("array di " + std::to_string(n) + " elementi");
    }
    for (std::size_t i = 0; i < n; ++i) campi[i] = &v.elementi[i];
    return campi;
  }
  return tipo_errato(v, "oggetto o array");
}

std::expected<std::string, Errore> leggi_stringa(const Valore* v) {
  if (v == nullptr) return mancante();
  if (v->tipo != Tipo::stringa) return tipo_errato(*v, "stringa");
  return v->testo;
}

std::expected<std::int64_t, Errore> leggi_intero(const Valore* v) {
  if (v == nullptr) return mancante();
  if (v->tipo != Tipo::intero) return tipo_errato(*v, "intero");
  return v->intero;
}

std::expected<bool, Errore> leggi_booleano(const Valore* v) {
  if (v == nullptr) return mancante();
  if (v->tipo != Tipo::booleano) return tipo_errato(*v, "booleano");
  return v->booleano;
}

std::expected<bool, Errore> leggi_booleano(const Valore* v, bool se_manca) {
  // The default covers absence only; an explicit null still fails as a wrong type.
  if (v == nullptr) return se_manca;
  return leggi_booleano(v);
}

std::expected<std::optional<std::string>, Errore> leggi_stringa_opzionale(const Valore* v) {
  // Here null counts as absent too. Any other wrong type is still an error, not nullopt.
  if (v == nullptr || v->tipo == Tipo::nullo) return std::nullopt;
  return leggi_stringa(v);
}

std::expected<std::optional<std::int64_t>, Errore> leggi_intero_opzionale(const Valore* v) {
  if (v == nullptr || v->tipo == Tipo::nullo) return std::nullopt;
  return leggi_intero(v);
}

std::string compatto(const nlohmann::json& valore) {
  // -1 puts everything on one line; bytes that are not UTF-8 are replaced instead of making dump
  // throw.
  return valore.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string stringa_json(std::string_view testo) {
  static constexpr char kEsa[] = "0123456789abcdef";
  // Repaired first, so the bytes from 0x80 up can be copied through unescaped.
  const std::string valido = piattaforma::utf8_ripara(testo);
  std::string out;
  out.reserve(valido.size() + 2);
  out += '"';
  for (const char c : valido) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20) {
          out += "\\u00";
          out += kEsa[b >> 4];
          out += kEsa[b & 0x0F];
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

}  // namespace qoz::json_rigido
