/*
 * Runs a TLS listener on a loopback port the system chooses, presenting a certificate the server
 * signs for itself. The constructor builds the key, certificate and SSL context, binds and
 * listens, then starts one thread in serve. That thread handles accepted connections one at a time
 * and records, in atomics, whether any connection arrived and whether a handshake completed with
 * at least one application byte read. The destructor joins the thread before closing the socket
 * and freeing the context it uses.
 */
#include "untrusted_tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace nudo::backend::testing {
namespace {

// A certificate for 127.0.0.1 signed by its own key.
X509* self_signed(EVP_PKEY* key) {
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Validity starts a minute in the past, so a small clock difference cannot make the certificate
  // not yet valid, and it lasts one hour.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
  X509_add_ext(cert, san, -1);
  X509_EXTENSION_free(san);
  X509_sign(cert, key, EVP_sha256());
  return cert;
}

}  // namespace

UntrustedTlsServer::UntrustedTlsServer() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = self_signed(key);
  context_ = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(context_, cert);
  SSL_CTX_use_PrivateKey(context_, key);
  X509_free(cert);
  EVP_PKEY_free(key);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listen_fd_, 8) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen for TLS");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

UntrustedTlsServer::~UntrustedTlsServer() {
  stopping_ = true;
  thread_.join();
  ::close(listen_fd_);
  SSL_CTX_free(context_);
}

void UntrustedTlsServer::serve() {
  while (!stopping_) {
    pollfd ready{listen_fd_, POLLIN, 0};
    // Polling with a 50 ms timeout lets the loop notice stopping_ soon after the destructor sets
    // it, instead of blocking in accept and never letting join return.
    if (::poll(&ready, 1, 50) <= 0) continue;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    // The five-second receive limit stops a client that connects but never speaks from holding the
    // only serving thread.
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    attempted_ = true;
    char byte;
    if (SSL_accept(ssl) == 1 && SSL_read(ssl, &byte, 1) == 1) data_received_ = true;
    SSL_free(ssl);
    ::close(fd);
  }
}

}  // namespace nudo::backend::testing
