// The pieces of the shell that need no window: embedded files, addresses, bridge messages and
// answers, argument readers.
#include "shell/gtk/ponte.h"

#include <gtest/gtest.h>

#include "ambiente_shell.h"
#include "shell/gtk/file_pagina.h"

namespace qoz::shell::gtk {
namespace {

using nlohmann::json;
using piattaforma::ChiamataComando;
using piattaforma::testo_comando_sconosciuto;

// Compressing an empty text gives back an empty string, while a broken stream gives nullopt, so an
// empty file and a damaged one stay distinguishable. The 100000 repeated letters make the output
// far larger than its input, so a small fixed output buffer would not be enough.
TEST(FilePagina, DecomprimeSoloUnFlussoIntero) {
  const std::string testo = "<p>perché</p>" + std::string(100000, 'x');
  const std::string compresso = prove::comprimi(testo);
  EXPECT_EQ(decomprimi_brotli(compresso), testo);
  EXPECT_EQ(decomprimi_brotli(prove::comprimi("")), "");
  EXPECT_EQ(decomprimi_brotli(compresso.substr(0, compresso.size() / 2)), std::nullopt);
  // The stream before "resto" is complete, so refusing this needs a check that the decoder has
  // used up its input, not just that it reached the end of the stream.
  EXPECT_EQ(decomprimi_brotli(compresso + "resto"), std::nullopt);
  EXPECT_EQ(decomprimi_brotli("non è brotli"), std::nullopt);
  EXPECT_EQ(decomprimi_brotli(""), std::nullopt);
}

TEST(FilePagina, TrovaSoloIlPercorsoEsatto) {
  const std::vector<FileIncorporato> file = {{"/index.html", "text/html", "a"},
                                             {"/app.js", "text/javascript", "b"}};
  // The result points into the caller's vector, which therefore has to outlive it.
  EXPECT_EQ(trova_file(file, "/index.html"), &file[0]);
  EXPECT_EQ(trova_file(file, "/app.js"), &file[1]);
  // Each path is a near miss of /index.html: no slash, other case, trailing or doubled slash, a
  // prefix, a dot segment, an encoded byte. Nothing is normalised before the comparison.
  for (std::string_view p : {"index.html", "/INDEX.html", "/index.html/", "//index.html",
                             "/index.htm", "/./index.html", "/index.html%00", ""})
    EXPECT_EQ(trova_file(file, p), nullptr) << p;
}

TEST(FilePagina, IndirizziDellaPagina) {
  // The leading slash is optional and is not doubled in the result.
  EXPECT_EQ(indirizzo_pagina("index.html"), "qoz://app/index.html");
  EXPECT_EQ(indirizzo_pagina("/index.html"), "qoz://app/index.html");
  EXPECT_TRUE(indirizzo_della_pagina("qoz://app/index.html"));
  EXPECT_TRUE(indirizzo_della_pagina("qoz://app/"));
  for (std::string_view i :
       {"qoz://app", "qoz://apparato/index.html", "qoz://altro/index.html", "http://127.0.0.1/",
        "file:///etc/passwd", "about:blank", "data:text/html,x", "QOZ://app/index.html", ""})
    EXPECT_FALSE(indirizzo_della_pagina(i)) << i;
}

TEST(Ponte, LeggeSoloMessaggiBenFormati) {
  auto m = leggi_messaggio(R"({"name":"eco","args":{"a":[1,2]}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->nome, "eco");
  EXPECT_EQ(m->argomenti, json::parse(R"({"a":[1,2]})"));
  auto senza_argomenti = leggi_messaggio(R"({"name":"info"})");
  ASSERT_TRUE(senza_argomenti);
  // Missing arguments become an empty object rather than null.
  EXPECT_EQ(senza_argomenti->argomenti, json::object());
  // Arguments of another type reach the readers, which reject them.
  EXPECT_EQ(leggi_messaggio(R"({"name":"x","args":[1]})")->argomenti, json::array({1}));
  // In order: no text, valid JSON that is not an object, a missing name, a name that is not a
  // string, an unclosed object, and a byte that is not UTF-8.
  for (std::string_view t : {"", "null", "[]", "\"eco\"", R"({"args":{}})", R"({"name":3})",
                             R"({"name":"eco")", "{\"name\":\"\xff\"}"})
    EXPECT_FALSE(leggi_messaggio(t)) << t;
}

TEST(Ponte, BusteDelleRisposte) {
  EXPECT_EQ(json::parse(busta_risposta(true, {{"a", 1}})), json::parse(R"({"ok":{"a":1}})"));
  // A command without a result still answers with the ok key, so success never looks like a
  // missing answer.
  EXPECT_EQ(json::parse(busta_risposta(true, nullptr)), json::parse(R"({"ok":null})"));
  EXPECT_EQ(json::parse(busta_risposta(false, "no")), json::parse(R"({"err":"no"})"));
  // Text that is not UTF-8 is replaced rather than failing the answer.
  EXPECT_EQ(json::parse(busta_risposta(false, "a\xff"))["err"], "a\xEF\xBF\xBD");
  // The name is escaped as a string literal, so its quotes and newline cannot end the script
  // early, and the typeof test makes the call do nothing on a page that has no receiver.
  EXPECT_EQ(script_evento("qoz-\"x\"\n"),
            "if (typeof window.__QOZ_EVENTO__ === \"function\") "
            "window.__QOZ_EVENTO__(\"qoz-\\\"x\\\"\\n\");");
}

TEST(Ponte, LettoriDegliArgomenti) {
  struct Caso {
    json argomenti;
    bool bool_letto;
    bool stringa_letta;
  };
  // In each row the two readers succeed or fail together. False and the empty string count as
  // read, since type matters and not truth, while "true" and 1 are not converted to a boolean.
  const Caso casi[] = {
      {{{"attivo", true}, {"id", "a"}}, true, true},
      {{{"attivo", false}, {"id", ""}, {"altro", 1}}, true, true},
      {{{"attivo", "true"}, {"id", 3}}, false, false},
      {{{"attivo", nullptr}, {"id", nullptr}}, false, false},
      {{{"attivo", 1}, {"id", json::array()}}, false, false},
      {json::object(), false, false},
      {json::array({true}), false, false},
  };
  for (const Caso& c : casi) {
    auto risposta = std::make_shared<prove::RispostaRegistrata>();
    ChiamataComando chiamata{"imposta_avvio", c.argomenti, risposta};
    EXPECT_EQ(chiamata.argomento_bool("attivo").has_value(), c.bool_letto) << c.argomenti;
    EXPECT_EQ(chiamata.argomento_stringa("id").has_value(), c.stringa_letta) << c.argomenti;
    const auto risposte = risposta->risposte();
    // When both readers succeed no answer may have been sent; on failure the reader itself answers
    // the call. The boolean is read first, so its refusal is risposte[0].
    if (c.bool_letto) {
      EXPECT_TRUE(risposte.empty());
    } else {
      ASSERT_FALSE(risposte.empty());
      EXPECT_FALSE(risposte[0].first);
      EXPECT_EQ(risposte[0].second,
                "argomenti non validi per il comando imposta_avvio: la chiave attivo deve "
                "essere un booleano");
    }
  }
  EXPECT_EQ(testo_comando_sconosciuto("Info "), "comando sconosciuto: Info ");
}

}  // namespace
}  // namespace qoz::shell::gtk
