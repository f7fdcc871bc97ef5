// The cryptography port's contract, one table for every adapter.
#include <gtest/gtest.h>

#include <string>

#include "contratto/piattaforma_contratto.h"

namespace qoz::contratto {
namespace {

using namespace std::string_literals;

// Turns each pair of digits into one byte: "af82" gives the two bytes AF and 82. An empty string
// gives no bytes, and an odd last digit would be dropped.
std::string da_esadecimale(std::string_view esa) {
  std::string out;
  for (std::size_t i = 0; i + 1 < esa.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(esa.substr(i, 2)), nullptr, 16));
  }
  return out;
}

TEST(Crittografia, Sha256EsadecimaleMinuscolo) {
  // The input is a std::string so that its length travels with it. The million letters fill 15625
  // blocks of 64 bytes, which exercises hashing over many blocks.
  const struct {
    std::string dati;
    const char* atteso;
  } casi[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"The quick brown fox jumps over the lazy dog",
       "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  const CrittografiaDellaPiattaforma c;
  // Comparing the text exactly also pins the digits to lowercase.
  for (const auto& caso : casi) EXPECT_EQ(c.sha256_esadecimale(caso.dati), caso.atteso);
  // NUL bytes are data like any other.
  EXPECT_NE(c.sha256_esadecimale("a\0b"s), c.sha256_esadecimale("a"));
}

// RFC 8032, section 7.1, tests 1 to 3.
struct Vettore {
  // All three fields are hexadecimal: 64 digits for the 32-byte key and 128 for the 64-byte
  // signature.
  const char* chiave;
  const char* messaggio;
  const char* firma;
};
// The order matters: the tests below pick entries by index, and one relies on the first having an
// empty message.
constexpr Vettore kVettori[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
     "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
     "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760"
     "984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Crittografia, Ed25519VettoriRfc8032) {
  const CrittografiaDellaPiattaforma c;
  for (const auto& v : kVettori) {
    SCOPED_TRACE(v.chiave);
    const std::string chiave = da_esadecimale(v.chiave);
    const std::string messaggio = da_esadecimale(v.messaggio);
    const std::string firma = da_esadecimale(v.firma);
    EXPECT_TRUE(c.verifica_ed25519(chiave, firma, messaggio));
    EXPECT_FALSE(c.verifica_ed25519(chiave, firma, messaggio + "x"));
    // The first and last byte of each half of the signature: 0 and 31 lie in R, 32 and 63 in S.
    for (const std::size_t i :
         {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}}) {
      std::string rotta = firma;
      // One flipped bit. In the first vector byte 63 goes from 0x0b to 0x0a, so S stays below the
      // group order and the refusal must come from the equation, not from the range check.
      rotta[i] = static_cast<char>(rotta[i] ^ 0x01);
      EXPECT_FALSE(c.verifica_ed25519(chiave, rotta, messaggio)) << i;
    }
  }
}

// Starts from a valid triple and spoils one argument at a time, so each refusal has a single
// cause: keys of 31 and 33 bytes, signatures of 63 and 65.
TEST(Crittografia, Ed25519RifiutaFormeNonValide) {
  const CrittografiaDellaPiattaforma c;
  const std::string chiave = da_esadecimale(kVettori[1].chiave);
  const std::string firma = da_esadecimale(kVettori[1].firma);
  const std::string messaggio = da_esadecimale(kVettori[1].messaggio);
  EXPECT_FALSE(c.verifica_ed25519(chiave.substr(1), firma, messaggio));
  EXPECT_FALSE(c.verifica_ed25519(chiave + "x", firma, messaggio));
  EXPECT_FALSE(c.verifica_ed25519(chiave, firma.substr(1), messaggio));
  EXPECT_FALSE(c.verifica_ed25519(chiave, firma + "x", messaggio));
  EXPECT_FALSE(c.verifica_ed25519("", "", ""));
  // Another key.
  EXPECT_FALSE(c.verifica_ed25519(da_esadecimale(kVettori[0].chiave), firma, messaggio));
  // S + L: the same point equation, but S is not canonical.
  const std::string s_piu_l = da_esadecimale(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901554c8c7872aa064e049dbb3013"
      "fbf29380d25bf5f0595bbe24655141438e7a101b");
  // S is little-endian: its first byte is 0x5f + 0xed = 0x14c, so 0x4c with a carry, and its last
  // goes from 0x0b to 0x1b. The message is empty because that is what the first vector signs.
  EXPECT_FALSE(c.verifica_ed25519(da_esadecimale(kVettori[0].chiave), s_piu_l, ""));
}

// The plain check, pinned: no cofactor and no refusal of small-order points. With the identity
// (order 1) as key, R the identity and S zero, [S]B - [k]A is the identity whatever the message.
TEST(Crittografia, Ed25519PuntoDiOrdinePiccoloNonRifiutato) {
  const CrittografiaDellaPiattaforma c;
  // The identity has y = 1 and x = 0, encoded as the byte 01 followed by 31 zero bytes.
  const std::string identita = da_esadecimale("01" + std::string(62, '0'));
  const std::string zero(32, '\0');
  // Two messages give two different values of k, which must not change the outcome.
  for (const std::string messaggio : {"", "abc|1.0|ff"}) {
    EXPECT_TRUE(c.verifica_ed25519(identita, identita + zero, messaggio)) << messaggio;
    // S = 1: [1]B is not the identity.
    EXPECT_FALSE(
        c.verifica_ed25519(identita, identita + "\x01" + std::string(31, '\0'), messaggio));
  }
  // S = L (the group order itself) is not below L.
  const std::string l =
      da_esadecimale("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // [L]B is the identity too, so the equation holds just as it does for S = 0: only the range
  // check can refuse this one.
  EXPECT_FALSE(c.verifica_ed25519(identita, identita + l, ""));
}

}  // namespace
}  // namespace qoz::contratto
