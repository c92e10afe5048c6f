/*
 * logins.h - HTTP basic authentication of qelhost serve against the bcrypt
 * hashes of the web configuration (webconfig.h).
 *
 * A password is checked with the C library's crypt_r (libxcrypt knows
 * bcrypt); a user name and password that passed once are remembered as a
 * salted SHA-256 digest, so that a page refreshing every few seconds does
 * not pay bcrypt's cost on each request.  An unknown user costs the same
 * bcrypt run as a known one.
 */
#ifndef QEL_FRONT_WEB_LOGINS_H
#define QEL_FRONT_WEB_LOGINS_H

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace front::web {

class Logins {
  public:
    enum class Check { Missing, Ok, Failed };

    explicit Logins(std::map<std::string, std::string> users);

    bool enabled() const { return !users_.empty(); }

    /* `authorization` is the request's Authorization header (may be
     * empty).  Missing: no basic credentials given; Failed: wrong ones.
     * *user receives the name given, if any. */
    Check check(const std::string &authorization, std::string *user);

  private:
    using Digest = std::array<unsigned char, 32>;
    Digest digest(const std::string &user, const std::string &password) const;

    std::map<std::string, std::string> users_;
    std::string                        decoy_; /* a hash to check unknown users against */
    std::array<unsigned char, 16>      salt_{};
    std::mutex                         mutex_;
    std::set<Digest>                   passed_;
};

/* True when `password` matches the bcrypt (or other crypt) `hash`. */
bool passwordMatches(const std::string &password, const std::string &hash);

} // namespace front::web

#endif
