/*
 * Trace settings as the tool's --trace option and the front end's
 * qel_trace() take them: "LEVEL", "MODULE=LEVEL" or "MODULE.FUNC=LEVEL".
 * Each line of the input is one setting, applied in order.  A setting that
 * is refused changes no level; one that is taken sets exactly the level it
 * names for exactly whom it names, and the front end's form the same level
 * with error tracing (0x80) added.
 */
#include "fixture.h"
#include "front.h"

namespace {

struct Probe {
    std::string module, func;
    bool        hasFunc = false;
};

/* Who a setting names, split as the setting text says. */
Probe whom(const std::string &setting, std::string *value)
{
    Probe p;
    size_t eq = setting.find('=');
    std::string who = eq == std::string::npos ? "" : setting.substr(0, eq);
    *value = eq == std::string::npos ? setting : setting.substr(eq + 1);
    size_t dot = who.find('.');
    p.module = who.substr(0, dot);
    if (dot != std::string::npos) {
        p.func = who.substr(dot + 1);
        p.hasFunc = true;
    }
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace subhost;
    std::string all(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    while (at <= all.size()) {
        size_t nl = all.find('\n', at);
        if (nl == std::string::npos) nl = all.size();
        std::string setting = all.substr(at, nl - at);
        at = nl + 1;

        std::string value;
        Probe p = whom(setting, &value);
        const std::string probeFunc = p.hasFunc ? p.func : "someFunction";
        const std::string probeModule = p.module.empty() ? "SOMEMOD" : p.module;

        for (int front = 0; front < 2; ++front) {
            trace::reset(0x4000);
            std::string error;
            bool ok = front ? front::sql::applyTrace(setting, &error) : trace::applySetting(setting, &error);
            int got = trace::level(probeModule, probeFunc);
            if (!ok) {
                FUZZ_CHECK(!error.empty(), "refused without a reason: " + setting);
                FUZZ_CHECK(got == 0x4000, "a refused setting changed a level: " + setting);
                continue;
            }
            char *end = nullptr;
            long want = std::strtol(value.c_str(), &end, 0);
            FUZZ_CHECK(want >= 0 && want <= 0xFFFF, "level out of range taken: " + setting);
            if (front) want |= 0x80;
            FUZZ_CHECK(got == want, "setting " + setting + " gave level " + std::to_string(got));
            /* A setting for one function leaves its neighbours alone. */
            if (p.hasFunc)
                FUZZ_CHECK(trace::level(probeModule, probeFunc + "X") == 0x4000,
                           "setting " + setting + " reached another function");
        }
        if (nl == all.size()) break;
    }
    trace::reset(0);
    return 0;
}
