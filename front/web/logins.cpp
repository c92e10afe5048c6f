/*
 * logins.cpp - basic authentication against bcrypt hashes (logins.h).
 */
#include "logins.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace front::web {

namespace {

/* Basic credentials are user:password in base 64; false when `in` is not
 * valid base 64. */
bool decodeBase64(const std::string &in, std::string *out)
{
    // Each character adds six bits, and a byte is output as soon as eight are held. "QTo=" gives
    // 16, 19, 40: after T twelve bits are held and 'A' goes out, after o ten are held and ':' goes
    // out, and the last two bits are dropped.
    out->clear();
    unsigned bits = 0;
    int      have = 0;
    size_t   pad = 0;
    for (char ch : in) {
        int v;
        if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
        else if (ch == '+') v = 62;
        else if (ch == '/') v = 63;
        else if (ch == '=') {
            ++pad;
            continue;
        } else return false;
        if (pad) return false; /* data after padding */
        bits = (bits << 6) | static_cast<unsigned>(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out->push_back(static_cast<char>((bits >> have) & 0xff));
        }
    }
    // The length need not be a multiple of four, so input without its padding decodes too.
    return pad <= 2;
}

} // namespace

// The stored hash doubles as crypt_r's setting: its prefix carries the method, cost and salt, so
// the same password yields the same string.
bool passwordMatches(const std::string &password, const std::string &hash)
{
    /* crypt_data is large (tens of KB): not on a worker's stack. */
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char *out = crypt_r(password.c_str(), hash.c_str(), data.get());
    // libxcrypt reports failure as null or as a string starting with '*', neither of which is a
    // hash to compare.
    if (!out || out[0] == '*') return false;
    size_t n = std::strlen(out);
    // The lengths must agree first, because CRYPTO_memcmp reads n bytes from both sides.
    return n == hash.size() && CRYPTO_memcmp(out, hash.data(), n) == 0;
}

// The first user's hash must have its two cost digits at offset 4, as in "$2b$12$...", which gives
// 12; std::stoul throws when no number stands there.
Logins::Logins(std::map<std::string, std::string> users) : users_(std::move(users))
{
    RAND_bytes(salt_.data(), static_cast<int>(salt_.size()));
    if (users_.empty()) return;
    /* The decoy has the cost of the first user's hash. */
    unsigned long cost = std::stoul(users_.begin()->second.substr(4, 2));
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof setting)) {
        auto data = std::make_unique<crypt_data>();
        std::memset(data.get(), 0, sizeof(crypt_data));
        const char *h = crypt_r("decoy", setting, data.get());
        if (h && h[0] != '*') decoy_ = h;
    }
    // Matching the decoy never logs anyone in, since check() also requires a known user, so a real
    // hash can serve here.
    if (decoy_.empty()) decoy_ = users_.begin()->second;
}

Logins::Digest Logins::digest(const std::string &user, const std::string &password) const
{
    Digest d{};
    unsigned int len = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, salt_.data(), salt_.size());
    EVP_DigestUpdate(ctx, user.data(), user.size());
    // Hashes the literal's terminating zero byte as a separator; without it "ab" with "c" and "a"
    // with "bc" would share a digest.
    EVP_DigestUpdate(ctx, "", 1);
    EVP_DigestUpdate(ctx, password.data(), password.size());
    EVP_DigestFinal_ex(ctx, d.data(), &len);
    EVP_MD_CTX_free(ctx);
    return d;
}

Logins::Check Logins::check(const std::string &authorization, std::string *user)
{
    user->clear();
    static const char kBasic[] = "Basic ";
    if (authorization.size() < 6 || strncasecmp(authorization.c_str(), kBasic, 6) != 0) return Check::Missing;
    std::string creds;
    size_t      start = authorization.find_first_not_of(' ', 6);
    if (start == std::string::npos || !decodeBase64(authorization.substr(start), &creds)) return Check::Failed;
    // The first colon splits, so a password may contain colons: "ann:a:b" is user "ann", password
    // "a:b".
    size_t colon = creds.find(':');
    if (colon == std::string::npos) return Check::Failed;
    *user = creds.substr(0, colon);
    std::string password = creds.substr(colon + 1);
    Digest      d = digest(*user, password);
    {
        // The lock is dropped before bcrypt runs, so slow checks don't block one another; two
        // threads may both verify the same new pair, and the set keeps one digest.
        std::lock_guard<std::mutex> lock(mutex_);
        if (passed_.count(d)) return Check::Ok;
    }
    auto it = users_.find(*user);
    // passwordMatches stands before the test for a known user, or && would skip bcrypt for unknown
    // names.
    bool ok = passwordMatches(password, it != users_.end() ? it->second : decoy_) && it != users_.end();
    if (!ok) return Check::Failed;
    std::lock_guard<std::mutex> lock(mutex_);
    /* Bounded: a store full of stale digests starts again. */
    if (passed_.size() >= 1024) passed_.clear();
    passed_.insert(d);
    return Check::Ok;
}

} // namespace front::web
