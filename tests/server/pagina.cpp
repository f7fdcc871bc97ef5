/*
 * Builds complete HTML pages by joining strings. Each page function prepares a fragment and hands
 * it to documento, which adds the shared head and style. Escaping happens in the fragment, through
 * html, because documento inserts what it gets unchanged.
 */
#include "pagina.h"

namespace qoz::finti {

namespace {

// Works character by character, so the "&" of an entity just written is not escaped again: "a<b"
// becomes "a&lt;b". Both kinds of quote are covered, so the result also fits inside an attribute
// value.
std::string html(std::string_view testo) {
  std::string fuori;
  for (const char c : testo) {
    switch (c) {
      case '&':
        fuori += "&amp;";
        break;
      case '<':
        fuori += "&lt;";
        break;
      case '>':
        fuori += "&gt;";
        break;
      case '"':
        fuori += "&quot;";
        break;
      case '\'':
        fuori += "&#39;";
        break;
      default:
        fuori.push_back(c);
    }
  }
  return fuori;
}

// Both arguments are taken as markup; text from outside must pass through html first.
std::string documento(std::string_view titolo, std::string_view contenuto) {
  std::string pagina =
      "<!DOCTYPE html>\n<html lang=\"it\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  pagina += titolo;
  pagina +=
      "</title>\n<style>body{font-family:sans-serif;max-width:32em;margin:3em auto;}"
      ".codice{font-size:2.5em;letter-spacing:.2em;font-family:monospace;}"
      "button{font-size:1.2em;padding:.4em 1.2em;}</style>\n</head>\n<body>\n";
  pagina += contenuto;
  pagina += "\n</body>\n</html>\n";
  return pagina;
}

}  // namespace

std::string pagina_conferma(std::string_view codice, std::string_view email) {
  // The form names no action, so the browser posts to the URL it loaded, which identifies the link
  // request.
  std::string contenuto = "<h1>Collega questo PC</h1>\n<p>Account: " + html(email) +
                          "</p>\n<p>Controlla che QOZ Account mostri lo stesso codice:</p>\n"
                          "<p class=\"codice\" id=\"codice\">" +
                          html(codice) +
                          "</p>\n<form method=\"post\">"
                          "<button type=\"submit\" id=\"conferma\">Conferma</button></form>";
  return documento("Collega il PC", contenuto);
}

std::string pagina_confermata(std::string_view codice, std::string_view email) {
  return documento("PC collegato", "<h1>PC collegato</h1>\n<p>Il codice <span class=\"codice\">" +
                                       html(codice) + "</span> è confermato per " + html(email) +
                                       ". Puoi chiudere questa pagina.</p>");
}

std::string pagina_scaduta() {
  return documento("Richiesta scaduta",
                   "<h1>Richiesta scaduta</h1>\n<p>Questa richiesta di collegamento non esiste "
                   "più. Avvia di nuovo il collegamento da QOZ Account.</p>");
}

}  // namespace qoz::finti
