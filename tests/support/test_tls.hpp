#pragma once
// TLS material made at test time: a throw-away CA and a server certificate it signed for
// 127.0.0.1, ::1 and localhost, as PEM text and as files for peers in other processes.

#include <boost/asio/ssl/context.hpp>

#include <string>

namespace pulsaran::testkit {

struct TestTls {
  std::string ca_cert_pem;
  std::string server_cert_pem;  // leaf only; the CA is not part of the chain sent
  std::string server_key_pem;
  std::string directory;  // holds ca.pem, server.pem, server-key.pem
  std::string ca_file;
  std::string server_cert_file;
  std::string server_key_file;

  // One set per test process, made on first use and removed at exit.
  static const TestTls& shared();
};

// A server-side context holding the shared server certificate and key.
boost::asio::ssl::context make_server_tls_context();

}  // namespace pulsaran::testkit
