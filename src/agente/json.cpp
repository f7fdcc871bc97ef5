#include "agente/json.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "piattaforma/utf8.h"

namespace qoz::json_rigido {
namespace {

using Tipo = Valore::Tipo;
using Json = nlohmann::json;

// Builds a Valore tree from nlohmann's SAX events, keeping members in order with duplicates.
class Costruttore {
 public:
  bool null() { return aggiungi(Valore{}) != nullptr; }
  bool boolean(bool b) {
    Valore v;
    v.tipo = Tipo::booleano;
    v.booleano = b;
    return aggiungi(std::move(v)) != nullptr;
  }
  bool number_integer(Json::number_integer_t n) {
    Valore v;
    v.tipo = Tipo::intero;
    v.intero = n;
    return aggiungi(std::move(v)) != nullptr;
  }
  bool number_unsigned(Json::number_unsigned_t n) {
    Valore v;
    if (n <= static_cast<Json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      v.tipo = Tipo::intero;
      v.intero = static_cast<std::int64_t>(n);
    } else {
      v.tipo = Tipo::numero;
      v.testo = std::to_string(n);
    }
    return aggiungi(std::move(v)) != nullptr;
  }
  bool number_float(Json::number_float_t, const Json::string_t& letterale) {
    Valore v;
    v.tipo = Tipo::numero;
    v.testo = letterale;
    return aggiungi(std::move(v)) != nullptr;
  }
  bool string(Json::string_t& s) {
    Valore v;
    v.tipo = Tipo::stringa;
    v.testo = std::move(s);
    return aggiungi(std::move(v)) != nullptr;
  }
  bool binary(Json::binary_t&) { return false; }  // never produced by JSON text
  bool start_object(std::size_t) { return apri(Tipo::oggetto); }
  bool key(Json::string_t& k) {
    chiave_ = std::move(k);
    return true;
  }
  bool end_object() { return chiudi(); }
  bool start_array(std::size_t) { return apri(Tipo::array); }
  bool end_array() { return chiudi(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    errore_ = e.what();
    return false;
  }

  Valore& radice() { return radice_; }
  const Errore& errore() const { return errore_; }

 private:
  // Places the value in the open container (or as the root) and gives its address, which
  // stays valid while it is open: its parent gets no new elements until it is closed.
  Valore* aggiungi(Valore v) {
    if (aperti_.empty()) {
      radice_ = std::move(v);
      return &radice_;
    }
    Valore& cima = *aperti_.back();
    if (cima.tipo == Tipo::array) {
      cima.elementi.push_back(std::move(v));
      return &cima.elementi.back();
    }
    cima.membri.push_back(Membro{std::move(chiave_), std::move(v)});
    return &cima.membri.back().valore;
  }
  bool apri(Tipo tipo) {
    if (aperti_.size() >= PROFONDITA_MASSIMA) {
      errore_ = "annidamento oltre " + std::to_string(PROFONDITA_MASSIMA) + " livelli";
      return false;
    }
    Valore v;
    v.tipo = tipo;
    aperti_.push_back(aggiungi(std::move(v)));
    return true;
  }
  bool chiudi() {
    if (aperti_.empty()) return false;
    aperti_.pop_back();
    return true;
  }

  Valore radice_;
  std::vector<Valore*> aperti_;
  std::string chiave_;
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
  if (elementi.empty() && membri.empty()) return;
  // Children move to a work list, so that no destructor below this one has children left.
  std::vector<Valore> pila;
  const auto stacca = [&pila](Valore& v) {
    for (auto& e : v.elementi) pila.push_back(std::move(e));
    for (auto& m : v.membri) pila.push_back(std::move(m.valore));
    v.elementi.clear();
    v.membri.clear();
  };
  stacca(*this);
  while (!pila.empty()) {
    Valore v = std::move(pila.back());
    pila.pop_back();
    stacca(v);
  }
}

std::expected<Valore, Errore> analizza(std::string_view testo) {
  // nlohmann's lexer would skip a leading byte-order mark silently.
  if (testo.starts_with(kBom)) return std::unexpected(Errore("byte-order mark"));
  // ...and would take a NUL byte for the end of the text. A raw NUL is never valid JSON.
  if (testo.find('\0') != std::string_view::npos) return std::unexpected(Errore("byte NUL"));
  Costruttore costruttore;
  try {
    const bool ok = Json::sax_parse(testo.begin(), testo.end(), &costruttore,
                                    Json::input_format_t::json, /*strict=*/true);
    if (!ok)
      return std::unexpected(costruttore.errore().empty() ? Errore("JSON non valido")
                                                          : costruttore.errore());
  } catch (const std::exception& e) {
    return std::unexpected(Errore(e.what()));
  }
  return std::move(costruttore.radice());
}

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
  if (v == nullptr) return se_manca;
  return leggi_booleano(v);
}

std::expected<std::optional<std::string>, Errore> leggi_stringa_opzionale(const Valore* v) {
  if (v == nullptr || v->tipo == Tipo::nullo) return std::nullopt;
  return leggi_stringa(v);
}

std::expected<std::optional<std::int64_t>, Errore> leggi_intero_opzionale(const Valore* v) {
  if (v == nullptr || v->tipo == Tipo::nullo) return std::nullopt;
  return leggi_intero(v);
}

std::string compatto(const nlohmann::json& valore) {
  return valore.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string stringa_json(std::string_view testo) {
  static constexpr char kEsa[] = "0123456789abcdef";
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
