/*
 * subhost.h - the substitute host.
 *
 * A library that offers every host service the plug-ins call (trace facility,
 * module registration, request handles, parameter lists, index filters, view
 * storage, the data server, node status) and runs queries on plug-in
 * libraries that it loads with dlopen.  One host per process.
 */
#ifndef SUBHOST_H
#define SUBHOST_H

#include "hxds.h"
#include "hxtrace.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace qel {
struct ModuleDescriptor;
struct EntryVector;
struct BuildValues;
} // namespace qel

namespace subhost {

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
    uint64_t    thread = 0; /* threadTag() of the thread that wrote it */
    std::string module;
    char        severity = 'E';
    std::string text;
};
constexpr size_t kProblemsKept = 1000;
/* Sequence number of the newest problem (0: none yet), a mark for problemsSince. */
uint64_t problemMark();
/* Problems written after `mark`, oldest first; `missed` counts those no
 * longer kept.  `ownThread`: only those this thread wrote (plug-in calls
 * running side by side on other threads write theirs meanwhile). */
std::vector<Problem> problemsSince(uint64_t mark, uint64_t *missed = nullptr, bool ownThread = false);
/* A number of this thread, never 0, never given to another thread. */
uint64_t threadTag();
/* "QEL...E" and "QEL...W" message texts written since the last clear. */
std::vector<std::string> problems();

/* Writes a line of the host's own (data server errors and the like). */
void hostWrite(const std::string &text);

/* Current module context; set by the host around every call into a plug-in. */
void setContext(const std::string &module);
const std::string &context();
/* Host table of the running query ("" outside one); set by Query around
 * every call into a plug-in. */
void setTableContext(const std::string &table);
const std::string &tableContext();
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
    uint64_t    thread = 0; /* trace::threadTag() of the thread that reported it */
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
 * those reported after it that are no longer kept.  `ownThread`: only those
 * this thread reported (a worker running one plug-in call of a statement
 * collects its own). */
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

/* ---- heap faults (result-table allocations of the plug-ins) ---- */
namespace heap {
/* Fails the nth allocation from now (1 = the next), `count` times in a row. */
void failAt(int nth, int count = 1);
void clear();
/* Allocations seen since the last clear. */
int seen();
} // namespace heap

/* ---- plug-ins ---- */

struct VersionInfo {
    std::string version, date, time;
};

class Plugin {
  public:
    /* Loads the library, calls plg1entd, takes the descriptor from hxmodreg. */
    static std::unique_ptr<Plugin> load(const std::string &path, std::string *error);
    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    const std::string &name() const { return name_; }
    const std::string &path() const { return path_; }
    const qel::ModuleDescriptor *descriptor() const { return desc_; }
    const qel::EntryVector *vector() const;
    VersionInfo version() const;
    /* The build-identification values list, through vxbld00. */
    const qel::BuildValues *buildValues() const;

    int start(HxRef rh) const;
    int process(HxRef rh) const;
    int terminate(HxRef rh) const;

  private:
    Plugin() = default;
    void                        *lib_ = nullptr;
    const qel::ModuleDescriptor *desc_ = nullptr;
    std::string                  name_, path_;
};

/* Directory of the plug-in libraries: QEL_PLUGIN_DIR when set, else the one
 * beside the host library (installed or unpacked tree, or the build tree). */
std::string pluginDir();
/* Path of a module's library in a directory ("" : pluginDir()). */
std::string pluginPath(const std::string &module, const std::string &dir = "");
/* The fifteen module names in a fixed order. */
const std::vector<std::string> &moduleNames();

/* Makes a new directory of a unique name, `prefix` and random characters,
 * in `parent` ("" : the system's temporary directory) and gives its path;
 * "" when none can be made. */
std::string makeScratchDir(const std::string &prefix, const std::string &parent = "");

/* ---- queries ---- */

struct Filter {
    std::string column;
    int16_t     op = HX_OP_EQUAL;
    std::string value;       /* the value bytes: characters, or an integer in machine form */
    int16_t     type = 0;    /* column type for the trace: 0 characters, 1 integer */

    static Filter text(const std::string &column, const std::string &value, int16_t op = HX_OP_EQUAL);
    static Filter integer(const std::string &column, int32_t value, int16_t op = HX_OP_EQUAL);
};

/* Faults a query can inject into the frame's host calls.  A service that
 * fails this way knows it, so each failure is also reported as a host
 * warning naming the service, the call and the table. */
struct QueryFaults {
    bool noParmList = false;        /* get parameter list answers null */
    bool noAnchor = false;          /* anchoring is ignored: no work area */
    int  viewStorageStatus = 0;     /* non-zero: view storage refused with this status */
    bool requestVersion = false;    /* the request handle's version word mismatches */
    bool viewStorageVersion = false;/* the view-storage reference's version word mismatches */
    /* Only the nth call of the query (1 = its first) of one service fails; 0: none. */
    int  parmListAt = 0;            /* get parameter list answers null */
    int  filterAt = 0;              /* next index filter fails with status 8 */
    int  anchorAt = 0;              /* anchoring is ignored */
    int  viewStorageAt = 0;         /* view storage is refused with status 8 */
};

/* Calls of a query's host services so far. */
struct ServiceCalls {
    int parmList = 0, filter = 0, anchor = 0, viewStorage = 0, row = 0;
};

/* One query of one plug-in, driven call by call. */
class Query {
  public:
    Query(const Plugin &plugin, size_t rowSize, std::vector<Filter> filters = {},
          QueryFaults faults = {}, std::string tableName = "");
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    int start();
    /* One process call; a handed-over row is appended to rows(). */
    int process();
    int terminate();

    QueryFaults &faults() { return faults_; }
    const ServiceCalls &serviceCalls() const { return calls_; }
    void setFilters(std::vector<Filter> f);
    const std::vector<std::string> &rows() const { return rows_; }
    void clearRows() { rows_.clear(); }
    /* Moves the last handed-over row into `into` and clears rows(); the
     * buffer `into` held is kept for the next row, so a scan that takes
     * each row as it comes allocates no memory per row. */
    void takeLastRow(std::string &into);
    /* Emit-row calls of the last process call (0 or 1). */
    int  emitted() const { return emitted_; }
    void *workArea() const;
    HxParmList &parmList();
    HxRef requestHandle() const;

    struct Impl;

  private:
    friend struct QueryAccess;
    const Plugin         &plugin_;
    size_t                rowSize_;
    QueryFaults           faults_;
    ServiceCalls          calls_;
    std::vector<std::string> rows_;
    std::string           spare_; /* a row buffer for the next handed-over row */
    int                   emitted_ = 0;
    std::unique_ptr<Impl> impl_;
};

struct QueryResult {
    int                      startStatus = 0;
    int                      endStatus = 0;   /* status of the process call that ended the scan */
    int                      terminateStatus = 0;
    std::vector<std::string> rows;
};

/* Start, process until a status other than 0 (at most maxRows rows), terminate. */
QueryResult runQuery(const Plugin &plugin, size_t rowSize, const std::vector<Filter> &filters = {},
                     QueryFaults faults = {}, size_t maxRows = SIZE_MAX);

/* Host objects alive now (request handles, view storage, SQL handles). */
int liveHandles();

} // namespace subhost

#endif
