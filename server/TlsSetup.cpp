#include "TlsSetup.h"

#include <sys/stat.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ServerAsio.h"

namespace {

namespace ssl = asio::ssl;

// TLS 1.2 clients get forward secrecy and authenticated encryption only.
// The order is no matter of ours: every suite here is sound, and a client
// knows best whether it has AES in hardware or is better off with ChaCha20.
// TLS 1.3's suites are OpenSSL's own, all of them sound.
constexpr const char* Tls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

void ApplyTlsPolicy(ssl::context& context) {
  SSL_CTX* ctx = context.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(ctx, Tls12Ciphers);
  // Compression leaks secrets through sizes; renegotiation has a history of
  // attacks and lets one client make us do handshakes for ever. Neither is
  // needed. A peer that drops TCP without a TLS close is an ordinary end of
  // the connection, as it is without TLS: every message is framed anyway.
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Most connections sit idle between moves: they need not keep buffers.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
}

// Why a file named on the command line cannot be used: the system's reason
// when it cannot even be opened, else OpenSSL's with what the file should
// be. Neither quotes what is in it.
std::string FileProblem(const std::string& path, const error_code& ec, const char* shouldBe) {
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    std::fclose(f);
    return ec.message() + " (" + shouldBe + ")";
  }
  return std::strerror(errno);
}

// OpenSSL checks a key against the certificate as it loads it.
bool IsKeyMismatch(const error_code& ec) {
  if (ec.category() != asio::error::get_ssl_category()) return false;
  const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
  return reason == X509_R_KEY_VALUES_MISMATCH || reason == X509_R_KEY_TYPE_MISMATCH;
}

}  // namespace

bool LoadTls(ssl::context& context, const TServerSettings& s, std::string& error) {
  ApplyTlsPolicy(context);
  // OpenSSL would ask for a key's passphrase on the terminal, which a service
  // does not have: say so instead of waiting.
  auto askedForPassphrase = std::make_shared<bool>(false);
  context.set_password_callback([askedForPassphrase](size_t, ssl::context::password_purpose) {
    *askedForPassphrase = true;
    return std::string();
  });
  error_code ec;
  context.use_certificate_chain_file(s.TlsCertPath, ec);
  if (ec) {
    error = "cannot use the TLS certificate file '" + s.TlsCertPath +
            "': " + FileProblem(s.TlsCertPath, ec, "it must hold PEM certificates, the server's own first");
    return false;
  }
  context.use_private_key_file(s.TlsKeyPath, ssl::context::pem, ec);
  if (*askedForPassphrase) {
    error = "the TLS key file '" + s.TlsKeyPath + "' is locked with a passphrase; the server needs it without one";
    return false;
  }
  if (ec && !IsKeyMismatch(ec)) {
    error = "cannot use the TLS key file '" + s.TlsKeyPath +
            "': " + FileProblem(s.TlsKeyPath, ec, "it must be a PEM private key");
    return false;
  }
  if (ec || SSL_CTX_check_private_key(context.native_handle()) != 1) {
    error = "the TLS key file '" + s.TlsKeyPath + "' does not belong to the certificate in '" + s.TlsCertPath + "'";
    return false;
  }
  return true;
}

bool TlsFilesServe(const TServerSettings& s, std::string& error) {
  if (s.TlsCertPath.empty()) return true;
  ssl::context context(ssl::context::tls_server);
  return LoadTls(context, s, error);
}

// A warning when users other than the server's can read its private key.
// Only a warning: a root-owned key readable by a group is how one key is
// shared between services on purpose, and refusing to start over a mode
// would turn a renewal script's slip into an outage.
std::string KeyExposure(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  const bool byOthers = (st.st_mode & S_IROTH) != 0;
  const bool byGroup = (st.st_mode & S_IRGRP) != 0 && st.st_uid != 0;
  if (!byOthers && !byGroup) return "";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "warning: the TLS key file '" + path + "' can be read by other users (mode " + mode +
         "); make it readable by the server alone (chmod 600)";
}
