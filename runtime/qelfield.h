/*
 * qelfield.h - fixed-width character fields.
 *
 * Rows and records hold blank-padded character fields without terminators.
 * The helpers take the width from the field's type, so no copy can pass the
 * end of a field: a longer value is cut to the field.
 */
#ifndef QELFIELD_H
#define QELFIELD_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qel {

template <size_t N> void blankFill(char (&f)[N])
{
    std::memset(f, ' ', N);
}

/* Copies `len` bytes of `src` over the start of the field, cut to the field;
 * the rest of the field keeps what it held. */
template <size_t N> void copyOver(char (&f)[N], const void *src, size_t len)
{
    std::memcpy(f, src, len < N ? len : N);
}

/* Sets the field to `len` bytes of `src`, cut to the field, blank padded. */
template <size_t N> void setPadded(char (&f)[N], const void *src, size_t len)
{
    size_t n = len < N ? len : N;
    std::memcpy(f, src, n);
    std::memset(f + n, ' ', N - n);
}

template <size_t N> void setPadded(char (&f)[N], const char *text)
{
    setPadded(f, text, std::strlen(text));
}

/* Length of the text before the first zero byte, at most n. */
inline size_t boundedLen(const char *p, size_t n)
{
    const void *z = std::memchr(p, 0, n);
    return z ? static_cast<size_t>(static_cast<const char *>(z) - p) : n;
}

/* Length without trailing blanks and zero bytes. */
inline size_t trimmedLen(const char *p, size_t n)
{
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    return n;
}

template <size_t N> bool sameField(const char (&a)[N], const char (&b)[N])
{
    return std::memcmp(a, b, N) == 0;
}

/* Appends `len` bytes of `text` to the zero-terminated buffer `buf` of `cap`
 * bytes as the inside of an SQL string literal: every single quote doubled,
 * cut (never past the buffer) when it does not fit. */
inline void sqlAppendLiteral(char *buf, size_t cap, const char *text, size_t len)
{
    size_t at = std::strlen(buf);
    for (size_t i = 0; i < len && at + 1 < cap; ++i) {
        if (text[i] == '\'') {
            if (at + 2 >= cap) break;
            buf[at++] = '\'';
        }
        buf[at++] = text[i];
    }
    buf[at] = '\0';
}

/* Appends a zero-terminated text, cut when it does not fit. */
inline void sqlAppend(char *buf, size_t cap, const char *text)
{
    size_t at = std::strlen(buf);
    size_t n = std::strlen(text);
    if (at + n >= cap) n = cap - 1 - at;
    std::memcpy(buf + at, text, n);
    buf[at + n] = '\0';
}

} // namespace qel

#endif
