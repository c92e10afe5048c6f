/*
 * testutil.h - helpers shared by the tests: loaded plug-ins, trace access.
 */
#ifndef QEL_TESTUTIL_H
#define QEL_TESTUTIL_H

#include "subhost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace qeltest {

/* Loads a module's plug-in once per test binary. */
inline const subhost::Plugin &plugin(const std::string &module)
{
    static std::map<std::string, std::unique_ptr<subhost::Plugin>> loaded;
    auto &p = loaded[module];
    if (!p) {
        std::string err;
        p = subhost::Plugin::load(subhost::pluginPath(module), &err);
        if (!p) {
            ADD_FAILURE() << err;
            std::abort();
        }
    }
    return *p;
}

/* Text lines of the trace, each "func: text", for readable failure output. */
inline std::string traceDump()
{
    std::string out;
    for (const auto &l : subhost::trace::lines())
        if (l.kind == 0) out += l.module + " " + l.func + ": " + l.text + "\n";
    return out;
}

/* Number of trace text lines equal to `text`. */
inline int countText(const std::string &text)
{
    int n = 0;
    for (const auto &l : subhost::trace::lines())
        if (l.kind == 0 && l.text == text) ++n;
    return n;
}

/* A fixed-width field of a row as a string. */
inline std::string field(const std::string &row, size_t off, size_t width)
{
    return row.substr(off, width);
}

inline int32_t intField(const std::string &row, size_t off)
{
    int32_t v;
    std::memcpy(&v, row.data() + off, sizeof v);
    return v;
}

/* Blank-pads `s` to `width`. */
inline std::string pad(const std::string &s, size_t width)
{
    std::string r = s.substr(0, width);
    r.resize(width, ' ');
    return r;
}

/* Resets trace levels, trace lines and heap faults around each test. */
class HostTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        subhost::trace::reset(0);
        subhost::trace::clear();
        subhost::heap::clear();
    }
    void TearDown() override
    {
        subhost::trace::reset(0);
        subhost::heap::clear();
    }
};

} // namespace qeltest

#endif
