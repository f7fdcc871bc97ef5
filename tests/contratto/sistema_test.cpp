// The system port's contract for environment, files and data protection, for every adapter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "contratto/piattaforma_contratto.h"
#include "sistema_finto.h"

namespace qoz::contratto {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Points XDG_DATA_HOME at a fresh folder for each test and puts the earlier value back afterwards;
// if there was none, nullopt removes the variable again.
class SistemaContratto : public testing::Test {
 protected:
  // Linux keeps the protection key under the data folder: here, in the test's own folder.
  SistemaContratto() : dati_salvati_(sistema.variabile("XDG_DATA_HOME")) {
    imposta_variabile("XDG_DATA_HOME", cartella.percorso().string());
  }
  // The body runs before the members are destroyed, so the variable no longer names the folder
  // when `cartella` goes.
  ~SistemaContratto() override { imposta_variabile("XDG_DATA_HOME", dati_salvati_); }

  SistemaDellaPiattaforma sistema;
  finti::CartellaTemporanea cartella;
  // Must stay declared after `sistema`: members are initialised in declaration order, and this one
  // is read through it.
  std::optional<std::string> dati_salvati_;
  fs::path in(const char* nome) const { return cartella.percorso() / nome; }
};

TEST_F(SistemaContratto, VariabileLettaOgniVoltaEVuotaEUnValore) {
  const std::string nome = "QOZ_PROVA_CONTRATTO";
  imposta_variabile(nome, "uno è");
  EXPECT_EQ(sistema.variabile(nome), "uno è");
  // Long enough to catch an adapter that reads into a small fixed buffer.
  imposta_variabile(nome, std::string(5000, 'x'));
  EXPECT_EQ(sistema.variabile(nome), std::string(5000, 'x'));
  // Set but empty is a value; only a removed variable gives nullopt.
  imposta_variabile(nome, "");
  EXPECT_EQ(sistema.variabile(nome), "");
  imposta_variabile(nome, std::nullopt);
  EXPECT_EQ(sistema.variabile(nome), std::nullopt);
  // No name, an equals sign, an embedded NUL and a byte that is not UTF-8: such names read as
  // absent. The `s` suffix keeps the NUL inside the string.
  for (const std::string& cattivo : {""s, "A=B"s, "A\0B"s, "\xFF"s}) {
    EXPECT_EQ(sistema.variabile(cattivo), std::nullopt);
  }
}

TEST_F(SistemaContratto, FileScrittoERilettoByteAByte) {
  // NUL, CR LF and a byte outside UTF-8 would expose text-mode translation or a C string on the
  // way; with the tail the file has 200,006 bytes.
  const std::string dati = "a\0b\r\n\xFF"s + std::string(200'000, 'z');
  ASSERT_TRUE(sistema.scrivi_file(in("f.bin"), dati));
  EXPECT_EQ(sistema.leggi_file(in("f.bin")), dati);
  // A shorter write must truncate: no tail of the long content may remain.
  ASSERT_TRUE(sistema.scrivi_file(in("f.bin"), "corto"));
  EXPECT_EQ(sistema.leggi_file(in("f.bin")), "corto");
  ASSERT_TRUE(sistema.scrivi_file(in("vuoto"), ""));
  EXPECT_EQ(sistema.leggi_file(in("vuoto")), "");
}

TEST_F(SistemaContratto, ErroriConIlTestoDelSistema) {
  // The wording depends on the system, so only the shape is checked: one line that ends in " (os
  // error N)".
  const auto mancante = sistema.leggi_file(in("manca"));
  ASSERT_FALSE(mancante);
  EXPECT_TRUE(mancante.error().ends_with(")")) << mancante.error();
  EXPECT_NE(mancante.error().find(" (os error "), std::string::npos) << mancante.error();
  EXPECT_EQ(mancante.error().find('\n'), std::string::npos);
  EXPECT_FALSE(sistema.leggi_file(cartella.percorso()));  // a folder is no file
  EXPECT_FALSE(sistema.rimuovi_file(in("manca")));
  EXPECT_FALSE(sistema.rimuovi_albero(in("manca")));
  EXPECT_FALSE(sistema.rinomina(in("manca"), in("altro")));
  // Writing does not create the missing parent folder.
  EXPECT_FALSE(sistema.scrivi_file(in("non/esiste"), "x"));
}

TEST_F(SistemaContratto, RinominaSostituisceLaDestinazione) {
  ASSERT_TRUE(sistema.scrivi_file(in("nuovo"), "nuovo"));
  ASSERT_TRUE(sistema.scrivi_file(in("stato"), "vecchio"));
  // The destination already exists here: the rename must replace it, not fail.
  ASSERT_TRUE(sistema.rinomina(in("nuovo"), in("stato")));
  EXPECT_EQ(sistema.leggi_file(in("stato")), "nuovo");
  EXPECT_FALSE(sistema.leggi_file(in("nuovo")));
}

TEST_F(SistemaContratto, CartelleCreateConIGenitoriEQuelleCheCiSonoVanno) {
  const fs::path profonda = in("a") / "b" / "c";
  ASSERT_TRUE(sistema.crea_cartelle(profonda));
  EXPECT_TRUE(fs::is_directory(profonda));
  // Asking again for folders that exist succeeds, so callers need no check first.
  EXPECT_TRUE(sistema.crea_cartelle(profonda));
  ASSERT_TRUE(sistema.scrivi_file(in("file"), "x"));
  // A plain file in the middle of the path cannot serve as a parent.
  EXPECT_FALSE(sistema.crea_cartelle(in("file") / "sotto"));
}

TEST_F(SistemaContratto, AlberoRimossoConTuttoDentro) {
  const fs::path radice = in("albero");
  ASSERT_TRUE(sistema.crea_cartelle(radice / "x" / "y"));
  // One file lies deep and one at the top, so removal has to descend as well as clear the root.
  ASSERT_TRUE(sistema.scrivi_file(radice / "x" / "y" / "f", "1"));
  ASSERT_TRUE(sistema.scrivi_file(radice / "g", "2"));
  ASSERT_TRUE(sistema.rimuovi_albero(radice));
  EXPECT_FALSE(fs::exists(radice));
  ASSERT_TRUE(sistema.scrivi_file(in("solo"), "3"));
  ASSERT_TRUE(sistema.rimuovi_file(in("solo")));
  EXPECT_FALSE(fs::exists(in("solo")));
}

TEST_F(SistemaContratto, ProtezioneAndataERitornoEDatiGuastiNonSiAprono) {
  // The second value is just two bytes, NUL and FF, and the third is long; the search for the
  // plain text below can only catch something with the first.
  for (const std::string& dati : {"token-segreto"s, "\0\xFF"s, std::string(10'000, 't')}) {
    const auto protetti = sistema.proteggi(dati);
    ASSERT_TRUE(protetti) << protetti.error();
    EXPECT_EQ(protetti->find("token-segreto"), std::string::npos);
    EXPECT_EQ(sistema.sproteggi(*protetti), dati);
    // The last bytes carry the authentication on both platforms.
    std::string guasti = *protetti;
    // Same length, one bit changed; the next check drops the last byte instead. Both must give
    // nullopt, not altered data.
    guasti.back() = static_cast<char>(guasti.back() ^ 0x20);
    EXPECT_EQ(sistema.sproteggi(guasti), std::nullopt);
    EXPECT_EQ(sistema.sproteggi(protetti->substr(0, protetti->size() - 1)), std::nullopt);
  }
  // Input that proteggi() never produced is refused in the same way, even when there is nothing to
  // read.
  EXPECT_EQ(sistema.sproteggi(""), std::nullopt);
  EXPECT_EQ(sistema.sproteggi("non protetto"), std::nullopt);
}

}  // namespace
}  // namespace qoz::contratto
