#pragma once

#include <atomic>
#include <string>
#include <thread>

typedef struct ssl_ctx_st SSL_CTX;

namespace nudo::backend::testing {

// A TLS server on 127.0.0.1 with a freshly made self-signed certificate, which no trust store
// knows. It records whether any client completed the handshake and sent data anyway.
class UntrustedTlsServer {
 public:
  UntrustedTlsServer();
  ~UntrustedTlsServer();

  unsigned short port() const { return port_; }
  bool handshake_attempted() const { return attempted_; }
  bool data_received() const { return data_received_; }

 private:
  void serve();

  int listen_fd_ = -1;
  unsigned short port_ = 0;
  SSL_CTX* context_ = nullptr;
  std::atomic<bool> attempted_{false};
  std::atomic<bool> data_received_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace nudo::backend::testing
