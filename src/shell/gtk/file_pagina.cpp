/*
 * Answers the web view's requests from a table of Brotli-compressed files held in memory. A
 * request passes the origin test, then an exact path lookup, then a full decompression, and ends
 * as a 200 with the file or a 404 with an empty body. The address helpers build and test addresses
 * under the same origin, and nothing is kept between requests.
 */
#include "shell/gtk/file_pagina.h"

#include <brotli/decode.h>
#include <webkit2/webkit2.h>

#include <array>
#include <memory>

#include "shell/gtk/oggetti.h"

namespace qoz::shell::gtk {

std::string indirizzo_pagina(std::string_view percorso) {
  while (percorso.starts_with('/')) percorso.remove_prefix(1);
  std::string indirizzo(ORIGINE_PAGINA);
  indirizzo += '/';
  indirizzo += percorso;
  return indirizzo;
}

bool indirizzo_della_pagina(std::string_view indirizzo) {
  return indirizzo.starts_with(ORIGINE_PAGINA) &&
         indirizzo.substr(ORIGINE_PAGINA.size()).starts_with('/');
}

// The pointer leads into the caller's table and lives only as long as that table.
const FileIncorporato* trova_file(std::span<const FileIncorporato> file,
                                  std::string_view percorso) {
  for (const FileIncorporato& f : file) {
    if (f.percorso == percorso) return &f;
  }
  return nullptr;
}

std::optional<std::string> decomprimi_brotli(std::string_view compresso) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> stato(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!stato) return std::nullopt;
  size_t da_leggere = compresso.size();
  const auto* ingresso = reinterpret_cast<const uint8_t*>(compresso.data());
  std::string uscita;
  std::array<uint8_t, 16384> blocco{};
  // Each turn offers the whole block again, while the decoder itself advances da_leggere and
  // ingresso. An output of 40000 bytes arrives as 16384, 16384 and 7232.
  for (;;) {
    size_t spazio = blocco.size();
    uint8_t* scrittura = blocco.data();
    const BrotliDecoderResult esito = BrotliDecoderDecompressStream(
        stato.get(), &da_leggere, &ingresso, &spazio, &scrittura, nullptr);
    uscita.append(reinterpret_cast<const char*>(blocco.data()), blocco.size() - spazio);
    if (esito == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // Success only for one whole stream with nothing after it.
    if (esito == BROTLI_DECODER_RESULT_SUCCESS && da_leggere == 0) return uscita;
    // All the input was given at the start, so a request for more input means a truncated stream
    // and fails like corrupt data.
    return std::nullopt;
  }
}

void servi_richiesta(WebKitURISchemeRequest* richiesta, std::span<const FileIncorporato> file,
                     std::string_view politica) {
  const char* indirizzo = webkit_uri_scheme_request_get_uri(richiesta);
  const char* percorso = webkit_uri_scheme_request_get_path(richiesta);
  const FileIncorporato* trovato = nullptr;
  if (indirizzo != nullptr && percorso != nullptr && indirizzo_della_pagina(indirizzo))
    trovato = trova_file(file, percorso);
  std::optional<std::string> corpo;
  if (trovato != nullptr) corpo = decomprimi_brotli(trovato->compresso);
  const bool servito = corpo.has_value();
  if (!servito) corpo.emplace();

  // g_bytes_new copies the body, so WebKit can go on reading the stream after this function has
  // returned.
  GBytes* byte = g_bytes_new(corpo->data(), corpo->size());
  Rif<GInputStream> flusso(g_memory_input_stream_new_from_bytes(byte));
  g_bytes_unref(byte);
  Rif<WebKitURISchemeResponse> risposta(
      webkit_uri_scheme_response_new(flusso.get(), static_cast<gint64>(corpo->size())));
  if (servito) {
    webkit_uri_scheme_response_set_status(risposta.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(risposta.get(),
                                                std::string(trovato->tipo_mime).c_str());
  } else {
    webkit_uri_scheme_response_set_status(risposta.get(), 404, nullptr);
    webkit_uri_scheme_response_set_content_type(risposta.get(), "text/plain");
  }
  SoupMessageHeaders* intestazioni = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!politica.empty())
    soup_message_headers_append(intestazioni, "Content-Security-Policy",
                                std::string(politica).c_str());
  webkit_uri_scheme_response_set_http_headers(risposta.get(), intestazioni);  // takes it
  webkit_uri_scheme_request_finish_with_response(richiesta, risposta.get());
}

}  // namespace qoz::shell::gtk
