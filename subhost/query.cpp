/*
 * query.cpp - one query of one plug-in: the request handle with its get and
 * put services, the parameter list, the index filters and view storage, and
 * the faults a test can inject into them.
 */
#include "dataserver.h"
#include "subhost.h"

#include <atomic>
#include <cstring>
#include <list>

namespace subhost {

namespace {

constexpr uint16_t kVersion = 0x0130;
/* Host objects alive; queries are made and ended on several threads at once. */
std::atomic<int> g_liveObjects{0};

/* Heap fault plan of the plug-ins' result-table allocations. The plan is set
 * while no query runs; the count goes on in every query, on any thread. */
struct HeapPlan {
    std::atomic<int> seen{0};
    int failFrom = 0;   /* allocation number (1-based, counted from the plan) that fails first; 0: none */
    int failCount = 0;
    int base = 0;
} g_heap;

} // namespace

namespace heap {
void failAt(int nth, int count)
{
    g_heap.base = g_heap.seen;
    g_heap.failFrom = nth;
    g_heap.failCount = count;
}
void clear()
{
    g_heap.seen = 0;
    g_heap.failFrom = 0;
    g_heap.failCount = 0;
    g_heap.base = 0;
}
int seen()
{
    return g_heap.seen;
}
} // namespace heap

/* A host object: the header every reference leads to, then its owner. */
struct HostObject {
    HxObject     head;
    HxOpsBlock   block;
    Query::Impl *owner;
};

struct Query::Impl {
    Query                   *q;
    HostObject               request{};
    HostObject               viewStorage{};
    HxRef                    viewRef{};
    HxParmList               parm{};
    std::string              tableName;
    std::vector<Filter>      filters;
    std::vector<HxIndexFilter> indexFilters;
    size_t                   nextFilter = 0;
    std::list<std::unique_ptr<max_align_t[]>> storage;

    void buildFilters()
    {
        indexFilters.assign(filters.size(), HxIndexFilter{});
        for (size_t i = 0; i < filters.size(); ++i) {
            HxIndexFilter &f = indexFilters[i];
            f.op = filters[i].op;
            f.valueLen = static_cast<int16_t>(filters[i].value.size());
            f.colType = filters[i].type;
            std::strncpy(f.colName, filters[i].column.c_str(), sizeof f.colName - 1);
            f.value = filters[i].value.data();
        }
        nextFilter = 0;
    }
};

/* The services need the Query's row list and call counts. */
struct QueryAccess {
    static ServiceCalls &calls(Query::Impl *im) { return im->q->calls_; }
    static void anchor(Query::Impl *im, void *work);
    static void row(Query::Impl *im, const void *row)
    {
        Query &q = *im->q;
        ++q.calls_.row;
        std::string r = std::move(q.spare_);
        r.assign(static_cast<const char *>(row), q.rowSize_);
        q.rows_.push_back(std::move(r));
        ++q.emitted_;
    }
};

namespace {

Query::Impl *ownerOf(HxRef r)
{
    return reinterpret_cast<HostObject *>(r.obj)->owner;
}

/* Whether the call numbered `call` of a service fails: every call
 * (`always`) or only the nth (`at`).  A failure is reported as a host
 * warning: the host knows that its service failed. */
bool injected(Query::Impl *im, bool always, int at, int call, const std::string &what)
{
    if (!always && at != call) return false;
    warnings::report(what + " for table " + im->tableName + " (call " + std::to_string(call) + "): injected fault");
    return true;
}

int getService(HxRef rh, int code, void *arg)
{
    Query::Impl *im = ownerOf(rh);
    const QueryFaults &f = im->q->faults();
    ServiceCalls &calls = QueryAccess::calls(im);
    switch (code) {
    case HX_GET_PARMLIST:
        ++calls.parmList;
        *static_cast<HxParmList **>(arg) = &im->parm;
        if (injected(im, f.noParmList, f.parmListAt, calls.parmList, "No parameter list given"))
            *static_cast<HxParmList **>(arg) = nullptr;
        return 0;
    case HX_GET_NEXTFILTER:
        ++calls.filter;
        if (injected(im, false, f.filterAt, calls.filter, "Next index filter refused with status 8")) return 8;
        if (im->nextFilter >= im->indexFilters.size()) return 4;
        *static_cast<const HxIndexFilter **>(arg) = &im->indexFilters[im->nextFilter++];
        return 0;
    default:
        return 8;
    }
}

int putService(HxRef rh, int code, void *arg);

int getViewStorage(HxRef vs, int32_t size, void **out)
{
    Query::Impl *im = ownerOf(vs);
    const QueryFaults &f = im->q->faults();
    ServiceCalls &calls = QueryAccess::calls(im);
    ++calls.viewStorage;
    const int refused = f.viewStorageStatus != 0 ? f.viewStorageStatus : 8;
    if (injected(im, f.viewStorageStatus != 0, f.viewStorageAt, calls.viewStorage,
                 "View storage refused with status " + std::to_string(refused)))
        return refused;
    if (size <= 0) return 8;
    size_t n = (static_cast<size_t>(size) + sizeof(max_align_t) - 1) / sizeof(max_align_t);
    im->storage.emplace_back(new max_align_t[n]);
    std::memset(im->storage.back().get(), 0xA5, n * sizeof(max_align_t)); /* the plug-in clears it */
    *out = im->storage.back().get();
    return 0;
}

const HxServiceOps kRequestOps = {nullptr, nullptr, nullptr, getService, putService, nullptr};
const HxServiceOps kViewOps = {nullptr, nullptr, nullptr, nullptr, nullptr, getViewStorage};

} // namespace

void QueryAccess::anchor(Query::Impl *im, void *work)
{
    const QueryFaults &f = im->q->faults();
    int call = ++im->q->calls_.anchor;
    if (!injected(im, f.noAnchor, f.anchorAt, call, "Work area not anchored")) im->parm.workArea = work;
}

namespace {
int putService(HxRef rh, int code, void *arg)
{
    Query::Impl *im = ownerOf(rh);
    switch (code) {
    case HX_PUT_ANCHOR: QueryAccess::anchor(im, arg); return 0;
    case HX_PUT_ROW: QueryAccess::row(im, arg); return 0;
    default: return 8;
    }
}
} // namespace

Filter Filter::text(const std::string &column, const std::string &value, int16_t op)
{
    Filter f;
    f.column = column;
    f.op = op;
    f.value = value;
    f.type = 0;
    return f;
}

Filter Filter::integer(const std::string &column, int32_t value, int16_t op)
{
    Filter f;
    f.column = column;
    f.op = op;
    f.value.assign(reinterpret_cast<const char *>(&value), sizeof value);
    f.type = 1;
    return f;
}

Query::Query(const Plugin &plugin, size_t rowSize, std::vector<Filter> filters, QueryFaults faults,
             std::string tableName)
    : plugin_(plugin), rowSize_(rowSize), faults_(faults), impl_(new Impl)
{
    Impl &im = *impl_;
    im.q = this;
    im.tableName = tableName.empty() ? plugin.name() : tableName;
    for (HostObject *o : {&im.request, &im.viewStorage}) {
        o->head.version = kVersion;
        o->head.ops = &o->block;
        o->owner = &im;
        ++g_liveObjects;
    }
    im.request.block.dsOps = &kRequestOps;
    im.viewStorage.block.dsOps = &kViewOps;
    im.parm.tableName = im.tableName.c_str();
    im.parm.viewStorage = &im.viewRef;
    im.filters = std::move(filters);
    im.buildFilters();
}

Query::~Query()
{
    g_liveObjects -= 2;
}

void Query::takeLastRow(std::string &into)
{
    into.swap(rows_.back());
    spare_.swap(rows_.back());
    rows_.clear();
}

void Query::setFilters(std::vector<Filter> f)
{
    impl_->filters = std::move(f);
    impl_->buildFilters();
}

HxRef Query::requestHandle() const
{
    HxRef r{};
    r.version = faults_.requestVersion ? static_cast<uint16_t>(kVersion + 1) : kVersion;
    r.obj = &impl_->request;
    return r;
}

namespace {
/* Names the query's table to the host services for one call into the plug-in. */
using TableContext = trace::TableScope;
} // namespace

int Query::start()
{
    Impl &im = *impl_;
    im.viewRef.version = faults_.viewStorageVersion ? static_cast<uint16_t>(kVersion + 1) : kVersion;
    im.viewRef.obj = &im.viewStorage;
    TableContext tc(im.tableName);
    return plugin_.start(requestHandle());
}

int Query::process()
{
    emitted_ = 0;
    impl_->nextFilter = 0;
    TableContext tc(impl_->tableName);
    return plugin_.process(requestHandle());
}

int Query::terminate()
{
    TableContext tc(impl_->tableName);
    return plugin_.terminate(requestHandle());
}

void *Query::workArea() const
{
    return impl_->parm.workArea;
}

HxParmList &Query::parmList()
{
    return impl_->parm;
}

QueryResult runQuery(const Plugin &plugin, size_t rowSize, const std::vector<Filter> &filters, QueryFaults faults,
                     size_t maxRows)
{
    QueryResult r;
    Query q(plugin, rowSize, filters, faults);
    r.startStatus = q.start();
    if (r.startStatus != 0) return r;
    for (;;) {
        if (q.rows().size() >= maxRows) break;
        int rc = q.process();
        if (rc != 0) {
            r.endStatus = rc;
            break;
        }
    }
    r.terminateStatus = q.terminate();
    r.rows = q.rows();
    return r;
}

int liveHandles()
{
    return g_liveObjects + dataserver::liveHandles();
}

} // namespace subhost

/* The allocation-failure hook the plug-ins look for (qelheap.h). */
extern "C" HX_EXPORT int qelHeapFault(size_t size)
{
    (void)size;
    using subhost::g_heap;
    int n = ++g_heap.seen - g_heap.base;
    if (g_heap.failFrom <= 0) return 0;
    return n >= g_heap.failFrom && n - g_heap.failFrom < g_heap.failCount; /* count may be INT_MAX */
}

