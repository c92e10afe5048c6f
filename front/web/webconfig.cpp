/*
 * webconfig.cpp - reading and checking the web configuration (webconfig.h)
 * with yaml-cpp, and the TLS context it describes with OpenSSL.
 */
#include "webconfig.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>

namespace front::web {

namespace {

std::string where(const std::string &path, const YAML::Mark &mark)
{
    /* yaml-cpp counts lines from 0 and has no line for nodes it made. */
    if (mark.line < 0) return path + ": ";
    return path + ":" + std::to_string(mark.line + 1) + ": ";
}

/* The newest OpenSSL error, for a message. */
std::string sslError()
{
    // The newest entry is taken and the thread's whole queue emptied, so that a later message does
    // not report an error left over from this failure.
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (!e) return "unknown OpenSSL error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

/* Empty when `file` can be opened for reading, else why not. */
std::string unreadable(const std::string &file)
{
    std::FILE *f = std::fopen(file.c_str(), "r");
    if (!f) return std::strerror(errno);
    std::fclose(f);
    return {};
}

// Returns 0 for any other text, which readTls must reject: in WebConfig a 0 means that no version
// was set.
int protocolVersion(const std::string &v)
{
    if (v == "TLS12") return TLS1_2_VERSION;
    if (v == "TLS13") return TLS1_3_VERSION;
    return 0;
}

/* Keys of the exporters' format that this server does not implement: named
 * as such rather than as unknown. */
const std::set<std::string> kUnsupportedTls = {"cert", "key", "client_ca", "cipher_suites", "curve_preferences",
                                               "prefer_server_cipher_suites", "client_allowed_sans"};

const char *const kClientAuthTypes[] = {"NoClientCert", "RequestClientCert", "RequireAnyClientCert",
                                        "VerifyClientCertIfGiven", "RequireAndVerifyClientCert"};

// The types whose client certificates are checked against a CA; readTls demands client_ca_file for
// them.
bool verifiesClients(const std::string &t)
{
    return t == "VerifyClientCertIfGiven" || t == "RequireAndVerifyClientCert";
}

/* A client certificate that is asked for but not verified is taken as it
 * is (RequestClientCert, RequireAnyClientCert). */
int acceptAny(int, X509_STORE_CTX *) { return 1; }

bool scalar(const YAML::Node &n, const std::string &path, const std::string &key, std::string *out,
            std::string *error)
{
    // A key with nothing after it is a YAML null, not a scalar, and is refused here. A quoted
    // empty string passes, so callers that need a value test for it themselves. On failure *out is
    // left as it was.
    if (!n.IsScalar()) {
        *error = where(path, n.Mark()) + key + " must be a single value";
        return false;
    }
    *out = n.Scalar();
    return true;
}

// Works in stages: the keys are read in any order, then checked against each other, then the files
// are opened, and last the whole set is tried on a real TLS context. Checks that involve two keys
// must stay after the loop, since either key may come first.
bool readTls(const YAML::Node &tls, const std::string &path, WebConfig *c, std::string *error)
{
    if (!tls.IsMap()) {
        *error = where(path, tls.Mark()) + "tls_server_config must be a map of keys";
        return false;
    }
    // The marks start at the map itself, so a fault in a key that was not given still has a line
    // to point to.
    YAML::Mark certMark = tls.Mark(), keyMark = tls.Mark(), caMark = tls.Mark();
    for (auto it = tls.begin(); it != tls.end(); ++it) {
        // A key that is not a plain value becomes the empty string and ends in the unknown key
        // branch.
        std::string key = it->first.as<std::string>("");
        const YAML::Node v = it->second;
        std::string s;
        if (key == "cert_file") {
            if (!scalar(v, path, key, &c->certFile, error)) return false;
            certMark = it->first.Mark();
        } else if (key == "key_file") {
            if (!scalar(v, path, key, &c->keyFile, error)) return false;
            keyMark = it->first.Mark();
        } else if (key == "client_ca_file") {
            if (!scalar(v, path, key, &c->clientCaFile, error)) return false;
            caMark = it->first.Mark();
        } else if (key == "client_auth_type") {
            if (!scalar(v, path, key, &c->clientAuthType, error)) return false;
            bool known = false;
            // The comparison is exact, case included. configureTls relies on it, because its last
            // branch takes every name it did not match.
            for (const char *t : kClientAuthTypes) known = known || c->clientAuthType == t;
            if (!known) {
                *error = where(path, v.Mark()) + "client_auth_type \"" + c->clientAuthType +
                         "\" is none of NoClientCert, RequestClientCert, RequireAnyClientCert, "
                         "VerifyClientCertIfGiven, RequireAndVerifyClientCert";
                return false;
            }
        } else if (key == "min_version" || key == "max_version") {
            if (!scalar(v, path, key, &s, error)) return false;
            int version = protocolVersion(s);
            if (!version) {
                *error = where(path, v.Mark()) + key + " \"" + s + "\" is not TLS12 or TLS13" +
                         (s == "TLS10" || s == "TLS11" ? " (versions before TLS 1.2 are not served)" : "");
                return false;
            }
            (key == "min_version" ? c->minVersion : c->maxVersion) = version;
        } else if (kUnsupportedTls.count(key)) {
            *error = where(path, it->first.Mark()) + "tls_server_config: " + key + " is not supported by qelhost serve";
            return false;
        } else {
            *error = where(path, it->first.Mark()) + "tls_server_config: unknown key \"" + key + "\"";
            return false;
        }
    }
    if (c->certFile.empty() || c->keyFile.empty()) {
        *error = where(path, tls.Mark()) + "tls_server_config needs both cert_file and key_file";
        return false;
    }
    // OpenSSL's numbers for these versions grow with the version, so they compare directly:
    // min_version TLS13 with max_version TLS12 is refused. A 0 on either side means unset and
    // skips the test.
    if (c->minVersion && c->maxVersion && c->maxVersion < c->minVersion) {
        *error = where(path, tls.Mark()) + "tls_server_config: max_version is below min_version";
        return false;
    }
    if (verifiesClients(c->clientAuthType) && c->clientCaFile.empty()) {
        *error = where(path, tls.Mark()) + "client_auth_type " + c->clientAuthType + " needs client_ca_file";
        return false;
    }
    /* The files, each with the line that names it. */
    struct {
        const std::string &file;
        const char        *key;
        YAML::Mark         mark;
    } files[] = {{c->certFile, "cert_file", certMark}, {c->keyFile, "key_file", keyMark},
                 {c->clientCaFile, "client_ca_file", caMark}};
    for (const auto &f : files) {
        // Only client_ca_file can still be empty here; cert_file and key_file were required above.
        if (f.file.empty()) continue;
        std::string why = unreadable(f.file);
        if (!why.empty()) {
            *error = where(path, f.mark) + "cannot read " + f.key + " " + f.file + ": " + why;
            return false;
        }
    }
    // A trial context, freed again below: it lets configureTls find a bad certificate or a key
    // that does not match while the configuration is still being read.
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        *error = path + ": " + sslError();
        return false;
    }
    std::string why;
    bool ok = configureTls(ctx, *c, &why);
    SSL_CTX_free(ctx);
    if (!ok) {
        // configureTls starts its messages with the name of the key at fault, and that prefix (8
        // or 14 characters) selects the line to report. Anything else, protocol versions included,
        // is reported at cert_file. Rewording those messages would point users to the wrong line.
        YAML::Mark m = why.compare(0, 8, "key_file") == 0 ? keyMark
                       : why.compare(0, 14, "client_ca_file") == 0 ? caMark
                                                                    : certMark;
        *error = where(path, m) + why;
    }
    return ok;
}

bool readUsers(const YAML::Node &users, const std::string &path, WebConfig *c, std::string *error)
{
    // The key without a value means no users, not an error.
    if (users.IsNull()) return true;
    if (!users.IsMap()) {
        *error = where(path, users.Mark()) + "basic_auth_users must be a map of user names to bcrypt hashes";
        return false;
    }
    /* $2a$, $2b$ or $2y$, a cost of two digits, 22 characters of salt and
     * 31 of hash in bcrypt's base 64. */
    static const std::regex bcrypt("^\\$2[aby]\\$([0-9]{2})\\$[./A-Za-z0-9]{53}$");
    for (auto it = users.begin(); it != users.end(); ++it) {
        std::string user = it->first.as<std::string>(""), hash;
        // Basic authentication sends "user:password" and splits it at the first colon, so a name
        // with a colon could never log in. A key that is not a plain value reads as empty and is
        // refused too.
        if (user.empty() || user.find(':') != std::string::npos) {
            *error = where(path, it->first.Mark()) + "basic_auth_users: a user name must be non-empty and hold no ':'";
            return false;
        }
        if (!scalar(it->second, path, "the hash of user " + user, &hash, error)) return false;
        std::smatch m;
        if (!std::regex_match(hash, m, bcrypt)) {
            *error = where(path, it->second.Mark()) + "basic_auth_users: the hash of user " + user +
                     " is not a bcrypt hash ($2b$, $2y$ or $2a$ and 56 more characters; htpasswd -nbB makes one)";
            return false;
        }
        // The pattern captured exactly two digits, so the conversion cannot throw: "$2y$10$..."
        // gives 10, while "03" and "32" convert and then fail the range test.
        int cost = std::stoi(m[1].str());
        if (cost < 4 || cost > 31) {
            *error = where(path, it->second.Mark()) + "basic_auth_users: the hash of user " + user + " has cost " +
                     m[1].str() + ", outside bcrypt's 04 to 31";
            return false;
        }
        c->users[user] = hash;
    }
    return true;
}

} // namespace

// The order matters: the certificate is loaded before the key, because the key is checked against
// it. On failure the context stays partly set up and remains the caller's to free.
bool configureTls(SSL_CTX *ctx, const WebConfig &c, std::string *error)
{
    // Errors left by earlier OpenSSL calls on this thread would otherwise show up in the messages
    // below.
    ERR_clear_error();
    // The minimum is set even when the file gives none, so that TLS 1.2 is the floor whatever the
    // library's default; an unset maximum is left alone.
    if (!SSL_CTX_set_min_proto_version(ctx, c.minVersion ? c.minVersion : TLS1_2_VERSION) ||
        (c.maxVersion && !SSL_CTX_set_max_proto_version(ctx, c.maxVersion))) {
        *error = "cert_file: protocol versions: " + sslError();
        return false;
    }
    if (SSL_CTX_use_certificate_chain_file(ctx, c.certFile.c_str()) != 1) {
        *error = "cert_file " + c.certFile + " holds no usable certificate: " + sslError();
        return false;
    }
    EVP_PKEY *key = nullptr;
    // A file that cannot be opened leaves `key` null and ends in the same message as one without a
    // key.
    if (std::FILE *f = std::fopen(c.keyFile.c_str(), "r")) {
        key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
    }
    if (!key) {
        *error = "key_file " + c.keyFile + " holds no usable private key: " + sslError();
        return false;
    }
    int used = SSL_CTX_use_PrivateKey(ctx, key);
    // The context holds its own reference to the key, so this one is released whether or not the
    // call succeeded.
    EVP_PKEY_free(key);
    if (used != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        *error = "key_file " + c.keyFile + " is not the key of the certificate in " + c.certFile;
        // This message does not go through sslError(), which would have emptied the queue.
        ERR_clear_error();
        return false;
    }
    const std::string &t = c.clientAuthType;
    if (!c.clientCaFile.empty()) {
        // The CA file is read twice for two uses: these names are sent to clients as a hint which
        // certificate to present, while the verify locations are what chains are checked against.
        // Both happen for any client_auth_type, so a bad file is an error even with NoClientCert.
        STACK_OF(X509_NAME) *names = SSL_load_client_CA_file(c.clientCaFile.c_str());
        if (!names || SSL_CTX_load_verify_locations(ctx, c.clientCaFile.c_str(), nullptr) != 1) {
            if (names) sk_X509_NAME_pop_free(names, X509_NAME_free);
            *error = "client_ca_file " + c.clientCaFile + " holds no usable CA certificate: " + sslError();
            return false;
        }
        // The context takes ownership of the list here; it must not be freed afterwards, unlike on
        // the failure path above.
        SSL_CTX_set_client_CA_list(ctx, names);
    }
    // SSL_VERIFY_PEER alone asks for a certificate but lets a client without one in;
    // SSL_VERIFY_FAIL_IF_NO_PEER_CERT ends that handshake. A null callback keeps OpenSSL's own
    // verdict on the chain, where acceptAny overrides it.
    if (t == "NoClientCert") {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    } else if (t == "RequestClientCert") {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, acceptAny);
    } else if (t == "RequireAnyClientCert") {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, acceptAny);
    } else if (t == "VerifyClientCertIfGiven") {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    } else {
        // RequireAndVerifyClientCert, and the strictest setting for any name not matched above.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return true;
}

// *c is reset first and filled as the keys are read, so after a failure it may be half filled and
// must not be used.
bool loadWebConfig(const std::string &path, WebConfig *c, std::string *error)
{
    *c = WebConfig{};
    // Opening the file first puts the system's reason, such as a missing file, into the message.
    std::string why = unreadable(path);
    if (!why.empty()) {
        *error = path + ": cannot read: " + why;
        return false;
    }
    YAML::Node root;
    try {
        root = YAML::LoadFile(path);
    } catch (const YAML::Exception &e) {
        *error = where(path, e.mark) + e.msg;
        return false;
    }
    if (root.IsNull()) return true; /* an empty file: neither TLS nor logins */
    if (!root.IsMap()) {
        *error = where(path, root.Mark()) + "the file must be a map of keys (tls_server_config, basic_auth_users)";
        return false;
    }
    // Walking and converting nodes can throw as well as parsing, so these exceptions also become a
    // message with a line.
    try {
        for (auto it = root.begin(); it != root.end(); ++it) {
            std::string key = it->first.as<std::string>("");
            if (key == "tls_server_config") {
                // An empty section leaves tls false, as if the key were absent.
                if (it->second.IsNull()) continue;
                c->tls = true;
                if (!readTls(it->second, path, c, error)) return false;
            } else if (key == "basic_auth_users") {
                if (!readUsers(it->second, path, c, error)) return false;
            } else if (key == "http_server_config") {
                *error = where(path, it->first.Mark()) + "http_server_config is not supported by qelhost serve";
                return false;
            } else {
                *error = where(path, it->first.Mark()) + "unknown key \"" + key + "\"";
                return false;
            }
        }
    } catch (const YAML::Exception &e) {
        *error = where(path, e.mark) + e.msg;
        return false;
    }
    return true;
}

} // namespace front::web
