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

#include "hostdiag.h"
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

/* The host trace, warnings and interrupts live below the data server
 * (hostdiag.h); the host's services and front ends name them here as
 * before. */
using hostdiag::TraceLine;
namespace trace = hostdiag::trace;
namespace warnings = hostdiag::warnings;
namespace interrupts = hostdiag::interrupts;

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
