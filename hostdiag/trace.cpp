/*
 * trace.cpp - the host trace facility: levels per module and function, the
 * sync word that invalidates the plug-ins' cached levels, and the sinks.
 */
#include "hostdiag.h"
#include "seqlog.h"

#include "hxtrace.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace hostdiag {
namespace {

using trace::kCaptureDefault;
using trace::kProblemsKept;
using trace::Problem;
using trace::Tap;

struct State {
    int                                              defaultLevel = 0;
    std::map<std::string, int>                       moduleLevel;
    std::map<std::pair<std::string, std::string>, int> funcLevel;  /* ("" module: everywhere) */
    std::deque<TraceLine>                            lines;     /* the capture, newest last */
    size_t                                           capture = kCaptureDefault;
    uint64_t                                         dropped = 0; /* lines the capture let go */
    SeqLog<Problem, kProblemsKept>                   problems;
    uint64_t                                         problemsAtClear = 0;
    bool                                             toStderr = false;
    FILE                                            *file = nullptr;
    Tap                                              tap = nullptr;
    void                                            *tapContext = nullptr;
    /* The capture and the problem list: queries on several threads write
     * them at once.  Recursive, since a tap may read them back. */
    std::recursive_mutex                             m;
};

State &st()
{
    static State s;
    return s;
}

std::unique_lock<std::recursive_mutex> guard()
{
    return std::unique_lock<std::recursive_mutex>(st().m);
}

/* The word every cached level is stamped with; a change of any level moves
 * it on, so each block asks TRK1_Sync again on its next entry.  Plug-ins on
 * other threads read it while it moves: it is only ever accessed atomically
 * here. */
volatile int32_t g_syncWord = 100;

/* Called with the state's lock held, after the levels changed. */
void levelsChanged()
{
    __atomic_fetch_add(&g_syncWord, 1, __ATOMIC_RELEASE);
}

/* The levels are set on one thread while queries on others look them up:
 * both under the state's lock. */
int levelFor(const std::string &module, const char *func)
{
    auto lock = guard();
    State &s = st();
    std::string f = func ? func : "";
    auto it = s.funcLevel.find({module, f});
    if (it != s.funcLevel.end()) return it->second;
    it = s.funcLevel.find({"", f});
    if (it != s.funcLevel.end()) return it->second;
    auto m = s.moduleLevel.find(module);
    if (m != s.moduleLevel.end()) return m->second;
    return s.defaultLevel;
}

/* Failures that plug-ins write as plain texts, without a message
 * identifier: all of the status plug-in's, and the lock plug-in's column
 * count mismatch. */
struct PlainFailure {
    const char *module;
    const char *prefix;
};
constexpr PlainFailure kPlainFailures[] = {
    {"QELFILTL", "Data server parameter list not found"},
    {"QELFILTL", "Unable to"},
    {"QELFILTL", "Count of colums"},
    {"QELFILTL", "buildOrigList returned no data"},
    {"QELFILTL", "buildNodeList returned no data"},
    {"QELLOKML", "Count of colums"},
};

/* The muted threads' flag (muteThisThread); a plain bool, as every
 * thread_local here. */
thread_local bool t_muted = false;

/* Every line goes to its sinks as it is written; only the bounded capture and
 * the bounded problem list keep anything, so a long detail trace costs the
 * sink's buffer and no more. */
void emit(TraceLine &&l)
{
    if (t_muted) return;
    auto lock = guard();
    State &s = st();
    if (l.kind == 0) {
        if (char sev = trace::problemSeverity(l.module, l.text)) {
            s.problems.add(Problem{0, trace::lane(), trace::threadTag(), l.module, sev, l.text});
        }
    }
    if (s.tap) s.tap(l, s.tapContext);
    if (s.toStderr || s.file) {
        std::string out = (l.module.empty() ? std::string("HOST") : l.module) + " " + l.func + ": ";
        if (l.kind == 1)
            out += "entry";
        else if (l.kind == 2)
            out += l.hasStatus ? "exit status " + std::to_string(l.status) : "exit";
        else
            out += l.text;
        out += "\n";
        if (s.toStderr) std::fputs(out.c_str(), stderr);
        if (s.file) std::fputs(out.c_str(), s.file);
    }
    if (s.capture == 0) return;
    s.lines.push_back(std::move(l));
    while (s.lines.size() > s.capture) {
        s.lines.pop_front();
        ++s.dropped;
    }
}

std::string funcName(const TrkBlock *b)
{
    return b && b->func ? std::string(b->func, b->nameLen > 0 ? static_cast<size_t>(b->nameLen) : std::strlen(b->func))
                        : std::string();
}

} // namespace

namespace trace {

void setDefault(int level)
{
    auto lock = guard();
    st().defaultLevel = level;
    levelsChanged();
}

void setModule(const std::string &module, int level)
{
    auto lock = guard();
    if (module.empty())
        st().defaultLevel = level;
    else
        st().moduleLevel[module] = level;
    levelsChanged();
}

void setFunction(const std::string &module, const std::string &func, int level)
{
    auto lock = guard();
    st().funcLevel[{module, func}] = level;
    levelsChanged();
}

int level(const std::string &module, const std::string &func)
{
    return levelFor(module, func.c_str());
}

void reset(int defaultLevel)
{
    auto lock = guard();
    State &s = st();
    s.moduleLevel.clear();
    s.funcLevel.clear();
    s.defaultLevel = defaultLevel;
    levelsChanged();
}

bool parseSetting(const std::string &text, Setting *out, std::string *error)
{
    /* Names and levels are C strings to the trace blocks that look them up:
     * a zero byte would cut them short there. */
    if (text.find('\0') != std::string::npos) {
        if (error) *error = "bad trace setting (it holds a zero byte)";
        return false;
    }
    Setting setting;
    std::string who, value = text;
    auto eq = text.find('=');
    if (eq != std::string::npos) {
        who = text.substr(0, eq);
        value = text.substr(eq + 1);
    }
    char *end = nullptr;
    errno = 0;
    long level = std::strtol(value.c_str(), &end, 0);
    if (value.empty() || std::isspace(static_cast<unsigned char>(value[0])) || *end != '\0' || errno == ERANGE ||
        level < 0 || level > 0xFFFF) {
        if (error) *error = "bad trace level '" + value + "' (a number such as 0x80 or 193)";
        return false;
    }
    auto dot = who.find('.');
    if (eq != std::string::npos && (who.empty() || dot == 0 || (dot != std::string::npos && dot + 1 == who.size()))) {
        if (error) *error = "bad trace setting '" + text + "' (LEVEL, MODULE=LEVEL or MODULE.FUNC=LEVEL)";
        return false;
    }
    if (dot == std::string::npos) {
        setting.module = who;
    } else {
        setting.module = who.substr(0, dot);
        setting.func = who.substr(dot + 1);
    }
    setting.level = static_cast<int>(level);
    *out = std::move(setting);
    return true;
}

void apply(const Setting &setting)
{
    if (!setting.func.empty()) {
        setFunction(setting.module, setting.func, setting.level);
    } else if (!setting.module.empty()) {
        setModule(setting.module, setting.level);
    } else {
        /* A level without a module is every module's: the levels that
         * modules were given before give way to it. */
        State &s = st();
        for (auto &m : s.moduleLevel) m.second = setting.level;
        setDefault(setting.level);
    }
}

bool applySetting(const std::string &setting, std::string *error)
{
    Setting parsed;
    if (!parseSetting(setting, &parsed, error)) return false;
    apply(parsed);
    return true;
}

void capture(size_t maxLines)
{
    auto lock = guard();
    State &s = st();
    s.capture = maxLines;
    while (s.lines.size() > s.capture) {
        s.lines.pop_front();
        ++s.dropped;
    }
}

uint64_t dropped()
{
    auto lock = guard();
    return st().dropped;
}

void keep(bool on)
{
    capture(on ? kCaptureDefault : 0);
}

void toStderr(bool on)
{
    auto lock = guard();
    st().toStderr = on;
}

bool hasFile()
{
    auto lock = guard();
    return st().file != nullptr;
}

void setTap(Tap tap, void *context)
{
    st().tap = tap;
    st().tapContext = context;
}

bool toFile(const std::string &path, std::string *error)
{
    auto lock = guard();
    closeFile();
    st().file = std::fopen(path.c_str(), "a");
    if (!st().file) {
        if (error) *error = "cannot open trace file " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void closeFile()
{
    auto lock = guard();
    if (st().file) std::fclose(st().file);
    st().file = nullptr;
}

const std::deque<TraceLine> &lines()
{
    return st().lines;
}

void clear()
{
    auto lock = guard();
    State &s = st();
    s.lines.clear();
    s.dropped = 0;
    s.problemsAtClear = s.problems.mark();
}

std::vector<std::string> texts()
{
    auto lock = guard();
    std::vector<std::string> out;
    for (const TraceLine &l : st().lines)
        if (l.kind == 0) out.push_back(l.text);
    return out;
}

bool contains(const std::string &needle)
{
    auto lock = guard();
    for (const TraceLine &l : st().lines)
        if (l.kind == 0 && l.text.find(needle) != std::string::npos) return true;
    return false;
}

bool isProblemText(const std::string &text)
{
    /* QELccc99E / QELccc99W message identifiers. */
    return text.size() >= 9 && text.compare(0, 3, "QEL") == 0 && (text[8] == 'E' || text[8] == 'W') &&
           std::isdigit(static_cast<unsigned char>(text[6])) && std::isdigit(static_cast<unsigned char>(text[7]));
}

char problemSeverity(const std::string &module, const std::string &text)
{
    if (isProblemText(text)) return text[8];
    for (const PlainFailure &f : kPlainFailures)
        if (module == f.module && text.compare(0, std::strlen(f.prefix), f.prefix) == 0) return 'E';
    return 0;
}

uint64_t problemMark()
{
    auto lock = guard();
    return st().problems.mark();
}

uint64_t threadTag()
{
    static std::atomic<uint64_t> next{0};
    thread_local const uint64_t tag = ++next;
    return tag;
}

std::vector<Problem> problemsSince(uint64_t mark, uint64_t *missed, bool ownThread)
{
    auto lock = guard();
    std::vector<Problem> out = st().problems.since(mark, missed);
    if (ownThread)
        std::erase_if(out, [](const Problem &p) { return p.thread != threadTag(); });
    return out;
}

std::vector<std::string> problems()
{
    auto lock = guard();
    std::vector<std::string> out;
    for (const Problem &p : problemsSince(st().problemsAtClear))
        if (isProblemText(p.text)) out.push_back(p.text);
    return out;
}

void hostWrite(const std::string &text)
{
    TraceLine l;
    l.module = trace::context();
    l.func = "SRVR01";
    l.text = text;
    emit(std::move(l));
}

namespace {
/* The module and table of the plug-in call running on this thread (null:
 * none): two connections may run queries on two threads at once, each
 * naming its own.  The names live in the innermost scope, on the thread's
 * stack; only plain pointers are thread_local, because with MinGW-w64's
 * emulated TLS a thread's thread_local variables are freed before their
 * destructors run when the thread ends. */
thread_local const std::string *t_module = nullptr;
thread_local const std::string *t_table = nullptr;
thread_local uint64_t           t_lane = 0;

const std::string &nameOr(const std::string *name)
{
    static const std::string none;
    return name ? *name : none;
}
} // namespace

void setLane(uint64_t lane)
{
    t_lane = lane;
}

void muteThisThread(bool on)
{
    t_muted = on;
}

uint64_t lane()
{
    return t_lane;
}

ModuleScope::ModuleScope(std::string module) : module_(std::move(module)), previous_(t_module)
{
    t_module = &module_;
}

ModuleScope::~ModuleScope()
{
    t_module = previous_;
}

const std::string &context()
{
    return nameOr(t_module);
}

TableScope::TableScope(std::string table) : table_(std::move(table)), previous_(t_table)
{
    t_table = &table_;
}

TableScope::~TableScope()
{
    t_table = previous_;
}

const std::string &tableContext()
{
    return nameOr(t_table);
}

} // namespace trace

} // namespace hostdiag

using namespace hostdiag;

extern "C" int TRK1_Sync(TrkBlock *block)
{
    /* Queries on several threads may sync the same block at once, while
     * others read it: the block is written under the lock, the level before
     * the stamp that makes it valid, each word atomically (plug-ins read
     * them with atomic loads, stamp first). */
    auto lock = guard();
    int32_t word = __atomic_load_n(&g_syncWord, __ATOMIC_ACQUIRE);
    int level = levelFor(trace::context(), block->func);
    __atomic_store_n(&block->level, level, __ATOMIC_RELAXED);
    __atomic_store_n(&block->sync, &g_syncWord, __ATOMIC_RELAXED);
    __atomic_store_n(&block->stamp, word, __ATOMIC_RELEASE);
    return level;
}

extern "C" void TRK1_Event(TrkBlock *block, int line, int kind, ...)
{
    (void)line;
    TraceLine l;
    l.module = trace::context();
    l.func = funcName(block);
    l.kind = kind == TRK_EV_ENTRY ? 1 : 2;
    if (kind == TRK_EV_EXIT_STATUS) {
        va_list ap;
        va_start(ap, kind);
        l.status = va_arg(ap, int);
        va_end(ap);
        l.hasStatus = true;
    }
    emit(std::move(l));
}

extern "C" void TRK1_Printf(TrkBlock *block, int line, const char *format, ...)
{
    (void)line;
    va_list ap, ap2;
    va_start(ap, format);
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, ap2);
    va_end(ap2);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    TraceLine l;
    l.module = trace::context();
    l.func = funcName(block);
    l.text = std::move(text);
    emit(std::move(l));
}
