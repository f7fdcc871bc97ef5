/*
 * Encrypts and decrypts small blobs under a key that lives in a file of the current user. Both
 * public calls first obtain the key through the same lookup, which checks the folder and then the
 * file before reading; only the protecting call lets it create what is missing. The key is then
 * held in a stack object of the caller, filled by reference and wiped on return. Encryption and
 * decryption share one byte layout, so a change to either side must be matched in the other.
 */
#include "piattaforma/linux/protezione_linux.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>

#include "piattaforma/linux/descrittore.h"
#include "piattaforma/linux/sistema_linux.h"

namespace qoz::piattaforma::os_linux {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kByteChiave = 32;
constexpr std::size_t kByteNonce = 12;
constexpr std::size_t kByteTag = 16;
// Decryption compares this with the first byte before anything else, so changing it makes existing
// protected data come back as nullopt.
constexpr unsigned char kFormato = 0x01;

// The key in memory, wiped when it goes.
struct Chiave {
  std::array<unsigned char, kByteChiave> byte{};
  Chiave() = default;
  Chiave(const Chiave&) = delete;
  Chiave& operator=(const Chiave&) = delete;
  // OPENSSL_cleanse is used because a plain memset on a dying object may be optimised away. With
  // copying deleted, no second copy of the struct can escape this wipe.
  ~Chiave() { OPENSSL_cleanse(byte.data(), byte.size()); }
};

using Contesto = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::unexpected<Errore> errore(const char* testo) { return std::unexpected(Errore(testo)); }

unsigned char* byte_di(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* byte_di(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Creates the missing folders down to `cartella`, each readable by the owner only.
std::expected<void, Errore> crea_cartella_privata(const fs::path& cartella) {
  fs::path corrente;
  for (const fs::path& parte : cartella) {
    corrente /= parte;
    // A trailing "/" yields an empty last part, whose folder was already handled in the previous
    // round.
    if (parte.empty()) continue;
    if (::mkdir(corrente.c_str(), 0700) == 0) {
      // The umask may have taken bits away; the owner needs all three.
      if (::chmod(corrente.c_str(), 0700) != 0) return errore_os();
    } else if (errno != EEXIST) {
      // EEXIST is accepted without looking at what exists, and a folder already there keeps its
      // mode. The last component is examined afterwards by verifica_cartella.
      return errore_os();
    }
  }
  return {};
}

// The key folder must be a real folder of this user. false: it does not exist.
std::expected<bool, Errore> verifica_cartella(const fs::path& cartella) {
  // lstat does not follow a link, so a symbolic link as the last component fails the S_ISDIR test
  // even when it points to a folder.
  struct stat st {};
  if (::lstat(cartella.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return errore_os();
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return errore("la cartella della chiave non è dell'utente");
  }
  return true;
}

// Reads the key file, which must be a regular file of this user, not readable by others, of
// exactly 32 bytes. false: the file does not exist.
std::expected<bool, Errore> leggi_chiave(const fs::path& file, Chiave& chiave) {
  // Non-blocking: a FIFO in the key's place fails the check below instead of hanging.
  DescrittoreFile fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valido()) {
    if (errno == ENOENT) return false;
    return errore_os();
  }
  // The checks use the open descriptor, so they apply to the very file that is read, even if the
  // path is replaced meanwhile. As for the mode, 0600 & 077 is 0 and passes, while 0640 & 077 is
  // 040 and is refused.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errore_os();
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return errore("il file della chiave non è sicuro");
  }
  if (st.st_size != static_cast<off_t>(kByteChiave)) {
    return errore("il file della chiave ha una lunghezza errata");
  }
  // read may return fewer bytes than asked, so the loop continues from the offset reached. End of
  // file here means that the file shrank after the size check.
  std::size_t letti = 0;
  while (letti < kByteChiave) {
    const ssize_t n = ::read(fd.get(), chiave.byte.data() + letti, kByteChiave - letti);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errore_os();
    if (n == 0) return errore("il file della chiave ha una lunghezza errata");
    letti += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes a new random key to a private temporary file and links it as `file`. When another
// process or thread got there first its key stays: link(2) never replaces a file.
std::expected<void, Errore> crea_chiave(const fs::path& cartella, const fs::path& file) {
  Chiave nuova;
  if (RAND_priv_bytes(nuova.byte.data(), static_cast<int>(nuova.byte.size())) != 1) {
    ERR_clear_error();
    return errore("generatore casuale non disponibile");
  }
  // The temporary file sits in the key's own folder because a hard link cannot cross file systems.
  // mkostemp replaces the X characters in this string, so the later link and unlink use the real
  // name.
  std::string provvisorio = (cartella / ".chiave-XXXXXX").string();
  DescrittoreFile fd(::mkostemp(provvisorio.data(), O_CLOEXEC));  // mode 0600
  if (!fd.valido()) return errore_os();
  const std::string_view byte(reinterpret_cast<const char*>(nuova.byte.data()), nuova.byte.size());
  // The order matters: the bytes are written, flushed and closed before link gives them the final
  // name, so no reader finds a partly written key there. A failed step skips the rest, but the
  // temporary name is removed in either case; after a successful link the data stays reachable as
  // `file`.
  auto esito = scrivi_tutto(fd.get(), byte);
  if (esito && ::fsync(fd.get()) != 0) esito = errore_os();
  if (esito) esito = fd.chiudi();
  if (esito && ::link(provvisorio.c_str(), file.c_str()) != 0 && errno != EEXIST) {
    esito = errore_os();
  }
  ::unlink(provvisorio.c_str());
  return esito;
}

// The user's key. false: there is none and `crea` is false.
std::expected<bool, Errore> chiave_utente(const fs::path& cartella_dati, bool crea,
                                          Chiave& chiave) {
  const fs::path cartella = file_chiave(cartella_dati).parent_path();
  const fs::path file = file_chiave(cartella_dati);
  if (crea) {
    if (auto creata = crea_cartella_privata(cartella); !creata)
      return std::unexpected(creata.error());
  }
  auto cartella_ok = verifica_cartella(cartella);
  if (!cartella_ok || !*cartella_ok) {
    return cartella_ok ? std::expected<bool, Errore>(false) : std::unexpected(cartella_ok.error());
  }
  auto letta = leggi_chiave(file, chiave);
  // An error, a key that was read, and a missing key that may not be created are all final
  // answers; only a missing key with `crea` set goes on.
  if (!letta || *letta || !crea) return letta;
  if (auto creata = crea_chiave(cartella, file); !creata) return std::unexpected(creata.error());
  // The key is read back from disk instead of taken from crea_chiave, because another process may
  // have linked its own first and that one counts.
  letta = leggi_chiave(file, chiave);
  if (letta && !*letta) return errore("il file della chiave è scomparso");
  return letta;
}

std::optional<std::string> cifra(const Chiave& chiave, std::string_view dati) {
  // The EVP calls take lengths as int, so larger input would not survive the casts below.
  if (dati.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  // For 5 bytes of data the result has 1 + 12 + 5 + 16 = 34 bytes: format at 0, nonce from 1,
  // ciphertext from 13, tag from 18.
  std::string out(1 + kByteNonce + dati.size() + kByteTag, '\0');
  unsigned char* p = byte_di(out);
  p[0] = kFormato;
  unsigned char* nonce = p + 1;
  unsigned char* cifrato = nonce + kByteNonce;
  unsigned char* tag = cifrato + dati.size();
  Contesto ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0, fine = 0;
  // The && chain fixes the order and stops at the first failure. The nonce must be filled before
  // the init reads it, and must be fresh for each call, since GCM breaks down when one repeats
  // under the same key. The tag can be fetched only after the final step.
  const bool ok =
      ctx && RAND_bytes(nonce, static_cast<int>(kByteNonce)) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, chiave.byte.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, p, 1) == 1 &&  // the format byte as AAD
      EVP_EncryptUpdate(ctx.get(), cifrato, &n, byte_di(dati), static_cast<int>(dati.size())) ==
          1 &&
      EVP_EncryptFinal_ex(ctx.get(), cifrato + n, &fine) == 1 &&
      static_cast<std::size_t>(n + fine) == dati.size() &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kByteTag), tag) == 1;
  if (!ok) {
    // OpenSSL's error queue belongs to the thread; entries left in it could mislead a later
    // OpenSSL caller.
    ERR_clear_error();
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> decifra(const Chiave& chiave, std::string_view dati) {
  // The shortest accepted input is 29 bytes, which is empty data; this also keeps the subtraction
  // for `lunghezza` from wrapping.
  if (dati.size() < 1 + kByteNonce + kByteTag || dati.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  const unsigned char* p = byte_di(dati);
  if (p[0] != kFormato) return std::nullopt;
  const unsigned char* nonce = p + 1;
  const unsigned char* cifrato = nonce + kByteNonce;
  const std::size_t lunghezza = dati.size() - 1 - kByteNonce - kByteTag;
  std::array<unsigned char, kByteTag> tag{};
  // The tag is copied out because the ctrl call takes a non-const pointer, while the input is
  // read-only.
  std::copy_n(cifrato + lunghezza, kByteTag, tag.begin());

  std::string chiaro(lunghezza, '\0');
  Contesto ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0, fine = 0;
  // The format byte must be fed as AAD exactly as in cifra, or the tag will not match. The tag is
  // compared in the final step, so it has to be set before that.
  const bool ok =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, chiave.byte.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, p, 1) == 1 &&
      EVP_DecryptUpdate(ctx.get(), byte_di(chiaro), &n, cifrato, static_cast<int>(lunghezza)) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kByteTag),
                          tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), byte_di(chiaro) + n, &fine) == 1;
  if (!ok) {
    ERR_clear_error();
    // The update step has already written plaintext before the tag was verified, so a failure
    // wipes it and none reaches the caller.
    OPENSSL_cleanse(chiaro.data(), chiaro.size());
    return std::nullopt;
  }
  return chiaro;
}

}  // namespace

fs::path file_chiave(const fs::path& cartella_dati) {
  return cartella_dati / "Corvanta" / "Protezione" / "chiave";
}

std::expected<std::string, Errore> proteggi_per_utente(const fs::path& cartella_dati,
                                                       std::string_view dati) {
  Chiave chiave;
  auto trovata = chiave_utente(cartella_dati, /*crea=*/true, chiave);
  if (!trovata) return std::unexpected(trovata.error());
  // Even with creation allowed, the lookup can answer false if the folder disappears between being
  // created and being checked.
  if (!*trovata) return errore("chiave di protezione non disponibile");
  auto protetto = cifra(chiave, dati);
  if (!protetto) return errore("cifratura non riuscita");
  return std::move(*protetto);
}

std::optional<std::string> sproteggi_per_utente(const fs::path& cartella_dati,
                                                std::string_view dati) {
  Chiave chiave;
  auto trovata = chiave_utente(cartella_dati, /*crea=*/false, chiave);
  // A key file that fails its checks gives the same nullopt as a missing key or altered data, so
  // callers cannot tell the causes apart.
  if (!trovata || !*trovata) return std::nullopt;
  return decifra(chiave, dati);
}

}  // namespace qoz::piattaforma::os_linux
