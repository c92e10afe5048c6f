/*
 * webconfig.h - the web configuration of qelhost serve (--web-config FILE).
 *
 * The file is the one the Prometheus exporters share (YAML):
 *
 *   tls_server_config:
 *     cert_file: /etc/qelhost/serve.crt    certificate (chain), PEM
 *     key_file: /etc/qelhost/serve.key     its private key, PEM
 *     client_auth_type: RequireAndVerifyClientCert   (default NoClientCert)
 *     client_ca_file: /etc/qelhost/ca.crt  CAs that sign client certificates
 *     min_version: TLS12                   TLS12 (default) or TLS13
 *     max_version: TLS13
 *   basic_auth_users:
 *     alice: $2y$10$...                    bcrypt hash of alice's password
 *
 * Everything is checked when the file is read: a certificate or key that
 * cannot be read, a key that does not belong to the certificate, a hash
 * that is not bcrypt, a key this reader does not know.  The message names
 * the file, the line (where the YAML reader knows it) and the fault.
 */
#ifndef QEL_FRONT_WEB_WEBCONFIG_H
#define QEL_FRONT_WEB_WEBCONFIG_H

#include <map>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace front::web {

struct WebConfig {
    bool        tls = false;
    std::string certFile, keyFile, clientCaFile;
    std::string clientAuthType = "NoClientCert";
    int         minVersion = 0; /* an OpenSSL protocol version; 0: TLS 1.2 */
    int         maxVersion = 0; /* 0: the newest OpenSSL knows */
    std::map<std::string, std::string> users; /* user name to bcrypt hash */
};

/* Reads and checks `path`; false with "PATH:LINE: fault" in *error. */
bool loadWebConfig(const std::string &path, WebConfig *config, std::string *error);

/* Sets certificate, key, protocol versions and client verification of
 * `config` on `ctx`; false with the fault in *error (loadWebConfig has run
 * this on a context of its own, so a checked file does not fail here). */
bool configureTls(SSL_CTX *ctx, const WebConfig &config, std::string *error);

} // namespace front::web

#endif
