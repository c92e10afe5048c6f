/*
 * hostdiag.h - the host's diagnostics, below every other room of the host:
 * the host trace (levels per module and function, the sinks, the capture,
 * the problem list) with the module and table context of the running call,
 * the warnings the host's own services report, and interrupts.
 *
 * The data server and the host services both write here; nothing here calls
 * up into them.  Every function may be called from any thread: the capture,
 * the problem list and the warnings are kept under locks of their own, the
 * context is per thread, and interrupts::request() is safe in a signal
 * handler.
 */
#ifndef HOSTDIAG_H
#define HOSTDIAG_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace hostdiag {

/* ---- trace facility ---- */

struct TraceLine {
    std::string module;   /* module whose routine wrote the line ("" outside a plug-in) */
    std::string func;     /* function name of the trace block */
    int         kind = 0; /* 0 text line, 1 entry event, 2 exit event */
    int         status = 0; /* exit status, when the exit event carries one */
    bool        hasStatus = false;
    std::string text;     /* formatted text without its final line end */
};

namespace trace {
/* Level of every function without a level of its own (initially 0). */
void setDefault(int level);
/* Level of every function of one module ("" : all modules). */
void setModule(const std::string &module, int level);
/* Level of one function of one module ("" module: that function everywhere). */
void setFunction(const std::string &module, const std::string &func, int level);
/* The level a function of a module traces with now. */
int level(const std::string &module, const std::string &func);
/* Forgets every level and sets the default. */
void reset(int defaultLevel = 0);
/* One trace setting: a level for every module (module ""), one module, or
 * one function of one module. */
struct Setting {
    std::string module, func;
    int         level = 0;
};
/* Parses "LEVEL", "MODULE=LEVEL" or "MODULE.FUNC=LEVEL" (numbers in C form,
 * 0 to 0xFFFF); false with a reason for anything else, a setting holding a
 * zero byte included. */
bool parseSetting(const std::string &text, Setting *out, std::string *error);
/* Applies a setting; a level without a module replaces every module's. */
void apply(const Setting &setting);
/* parseSetting, then apply. */
bool applySetting(const std::string &setting, std::string *error);

/* Sinks: every line is written to them as it is made.  Nowhere (default),
 * stderr and/or a file (appended to, buffered). */
void toStderr(bool on);
bool toFile(const std::string &path, std::string *error);
bool hasFile();
void closeFile();

/* Called with every line as it is written, before the sinks (nullptr: none).
 * One tap per process; for a front end that needs one event of a call. */
using Tap = void (*)(const TraceLine &line, void *context);
void setTap(Tap tap, void *context);

/* The capture: the newest lines, at most `maxLines` of them (0: none kept).
 * Tests read it; front ends turn it off and use the sinks and the problem
 * list, so that a long detail trace never piles up in memory. */
constexpr size_t kCaptureDefault = 1u << 18;
void capture(size_t maxLines);
/* keep(true) is capture(kCaptureDefault), keep(false) capture(0). */
void keep(bool on);
/* Lines the capture let go since the last clear. */
uint64_t dropped();

/* Lines captured since the last clear. */
const std::deque<TraceLine> &lines();
void clear();
/* Texts of the text lines since the last clear, in order. */
std::vector<std::string> texts();
/* True when some text line contains `needle`. */
bool contains(const std::string &needle);
/* True for an E or W message text ("QELccc99E ...", "QELccc99W ..."). */
bool isProblemText(const std::string &text);
/* 'E' or 'W' for a text line that reports a failure: a "QELccc99E/W"
 * message, or one of the plain failure texts of the status plug-in
 * (QELFILTL) or the lock plug-in's column count mismatch (QELLOKML); 0 for
 * any other line. */
char problemSeverity(const std::string &module, const std::string &text);

/* Every text line that reports a failure is kept, the newest kProblemsKept,
 * whether or not the capture is on: front ends report them per statement. */
struct Problem {
    uint64_t    seq = 0;  /* 1, 2, ... in the order written */
    uint64_t    lane = 0; /* the writing thread's lane (setLane) */
    uint64_t    thread = 0; /* threadTag() of the writing thread */
    std::string module;
    char        severity = 'E';
    std::string text;
};
constexpr size_t kProblemsKept = 1000;
/* Sequence number of the newest problem (0: none yet), a mark for problemsSince. */
uint64_t problemMark();
/* Problems written after `mark`, oldest first; `missed` counts those no
 * longer kept. */
std::vector<Problem> problemsSince(uint64_t mark, uint64_t *missed = nullptr, bool ownThread = false);
/* A number of this thread, never 0, never given to another thread: with
 * `ownThread` a statement collects only what its own thread wrote while
 * plug-in calls of other statements run side by side. */
uint64_t threadTag();
/* "QEL...E" and "QEL...W" message texts written since the last clear. */
std::vector<std::string> problems();

/* Writes a line of the host's own (data server errors and the like). */
void hostWrite(const std::string &text);

/* The module context of this thread ("" outside a plug-in call): a
 * ModuleScope names it for its own life, around every call of the host into
 * a plug-in.  Scopes nest; the name before is back when one ends. */
class ModuleScope {
  public:
    explicit ModuleScope(std::string module);
    ~ModuleScope();
    ModuleScope(const ModuleScope &) = delete;
    ModuleScope &operator=(const ModuleScope &) = delete;

  private:
    std::string        module_;
    const std::string *previous_;
};
const std::string &context();
/* Host table of the running query on this thread ("" outside one): a
 * TableScope names it around every call of a query into the plug-in. */
class TableScope {
  public:
    explicit TableScope(std::string table);
    ~TableScope();
    TableScope(const TableScope &) = delete;
    TableScope &operator=(const TableScope &) = delete;

  private:
    std::string        table_;
    const std::string *previous_;
};
const std::string &tableContext();
/* The lane of this thread (0: none): a front end that runs several calls of
 * one statement side by side gives each worker its own, and the problems,
 * warnings and requests written on the thread carry it, so that each call's
 * own can be told apart. */
void setLane(uint64_t lane);
uint64_t lane();
/* While on, the lines this thread writes go nowhere: not to the sinks, the
 * capture, the tap nor the problem list.  For worker threads whose calls
 * only read ahead for the statement's own call, which writes its lines. */
void muteThisThread(bool on);
} // namespace trace

/* ---- failures the host's own services saw ----
 *
 * A plug-in may take a failed host call for an empty answer, but the host
 * still knows.  Every host service that sees such a failure reports it here
 * (the data server each request that failed or ended its rows early, the
 * node-status call a write it could not make); front ends turn each into a
 * warning of the running statement, or an error in strict mode.  Only the
 * newest kKeep are kept. */
namespace warnings {
struct Warning {
    uint64_t    seq = 0;  /* 1, 2, ... in the order reported */
    uint64_t    lane = 0; /* the reporting thread's lane (trace::setLane) */
    uint64_t    thread = 0; /* trace::threadTag() of the reporting thread */
    std::string module;   /* plug-in module running when reported ("" none) */
    std::string table;    /* host table of the running query ("" none) */
    std::string text;     /* plain words: what failed, where, and why */
};
constexpr size_t kKeep = 1000;
/* Reports one; module and table are those of the running call. */
void report(const std::string &text);
/* Sequence number of the newest warning (0: none yet), a mark for since(). */
uint64_t mark();
/* Warnings reported after `mark`, oldest first; `missed` (when given) counts
 * those reported after it that are no longer kept. */
std::vector<Warning> since(uint64_t mark, uint64_t *missed = nullptr, bool ownThread = false);
} // namespace warnings

/* ---- interrupts ----
 * Ctrl-C in a front end: the plug-in call that is running learns of it at its
 * next request to the data server, which fails with "interrupted", so that a
 * long first call that asks many agents ends there rather than running on.
 * request() may be called from a signal handler; a front end clears the
 * interrupt when its next statement starts. */
namespace interrupts {
void request();
void clear();
bool requested();
} // namespace interrupts

} // namespace hostdiag

#endif
