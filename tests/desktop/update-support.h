// Helpers for the update tests: a minisign-style Ed25519 signer and a
// loopback HTTPS server, both made at test time (nothing secret is committed).
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/process-runner.h"
#include "tests/desktop/shell-support.h"

namespace corvanite::testing {

inline std::string base64(const std::string& bytes) {
  // Four characters for every three bytes begun: 8 bytes give 4 * (10 / 3) = 12. The NUL that
  // EVP_EncodeBlock adds falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Holds a fresh key pair and a random 8-byte key id. publicKey() and sign() both embed that id,
// which ties a signature to its key. The object owns the key and frees it, so copying is disabled.
class Signer {
 public:
  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
    keyId_.resize(8);
    RAND_bytes(reinterpret_cast<unsigned char*>(keyId_.data()), 8);
  }
  ~Signer() { EVP_PKEY_free(key_); }
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // The base64 text of the two-line public-key file.
  std::string publicKey() const {
    std::string raw(32, '\0');
    std::size_t size = 32;
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &size);
    std::string hex;
    // The id is printed last byte first, as a little-endian number: bytes 01 02 ... 08 become
    // 0807...01. The cast keeps bytes above 7F from being sign-extended past two digits.
    for (auto it = keyId_.rbegin(); it != keyId_.rend(); ++it) {
      char b[3];
      std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(*it));
      hex += b;
    }
    // Base64 is applied twice: to the 2 + 8 + 32 = 42 bytes of tag, id and key, then to the whole
    // text with its comment line.
    return base64("untrusted comment: minisign public key: " + hex + "\n" +
                  base64("Ed" + keyId_ + raw) + "\n");
  }

  // The base64 text of the signature file for `data` (prehashed unless `legacy`).
  std::string sign(const std::string& data, bool legacy = false,
                   const std::string& comment = "timestamp:1765000000\tfile:corvanite-setup") const {
    std::string message = data;
    // By default the 64-byte BLAKE2b digest is signed in place of the data; legacy mode signs the
    // data itself. The tag "ED" or "Ed" below tells a verifier which one it was.
    if (!legacy) {
      std::string digest(64, '\0');
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &n,
                 EVP_blake2b512(), nullptr);
      message = digest;
    }
    const std::string sig = raw(message);
    // Covers the first signature followed by the comment without its "trusted comment: " label, so
    // changing either one invalidates this second signature.
    const std::string global = raw(sig + comment);
    return base64("untrusted comment: signature from minisign secret key\n" +
                  base64((legacy ? "Ed" : "ED") + keyId_ + sig) + "\ntrusted comment: " + comment +
                  "\n" + base64(global) + "\n");
  }

 private:
  std::string raw(const std::string& message) const {
    std::string sig(64, '\0');
    std::size_t size = 64;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes internally, so no digest is named, and the message has to go through the
    // one-shot EVP_DigestSign.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  EVP_PKEY* key_ = nullptr;
  std::string keyId_;
};

// `https-test-server.py` on 127.0.0.1 with a certificate made by openssl now.
class HttpsServer {
 public:
  explicit HttpsServer(const std::filesystem::path& base) : root_(base / "www") {
    std::filesystem::create_directories(root_);
    cert_ = (base / "cert.pem").string();
    const std::string key = (base / "key.pem").string();
    ProcessRequest make;
    // The address is given as a subjectAltName because clients match an IP address against that.
    // `-nodes` leaves the key unencrypted, so the server can load it without a passphrase.
    make.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", key, "-out", cert_, "-days", "1", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1"};
    make.timeLimit = std::chrono::seconds(300);
    systemProcessRunner().run(make);
    int out[2];
    // On this early return `pid_` and both ports stay 0, and stop() has nothing to do.
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("python3", "python3", HTTPS_TEST_SERVER, root_.c_str(), cert_.c_str(), key.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // Blocks until the server prints its ports, HTTPS first and plain HTTP second. The parent's
    // write end is closed by now, so a server that dies early gives end of file and port 0 instead
    // of a hang.
    port_ = readPort(out[0]);
    plainPort_ = readPort(out[0]);
    ::close(out[0]);
  }
  ~HttpsServer() { stop(); }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      // Zero marks the server as stopped, so a test may call stop() itself and the destructor will
      // not signal a pid that has since been reused.
      pid_ = 0;
    }
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The same files over plain HTTP.
  std::string plainUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(plainPort_) + path;
  }
  const std::filesystem::path& root() const { return root_; }
  const std::string& cert() const { return cert_; }
  int port() const { return port_; }

 private:
  // Reads one byte at a time so that nothing past the newline is taken from the pipe; the next
  // call needs the second line intact.
  static int readPort(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line.empty() ? 0 : std::stoi(line);
  }
  std::filesystem::path root_;
  std::string cert_;
  pid_t pid_ = 0;
  int port_ = 0;
  int plainPort_ = 0;
};

}  // namespace corvanite::testing
