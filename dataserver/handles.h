/*
 * handles.h - the handles the plug-ins hold (path, plan, request, cursor),
 * their states, and the registry of those alive.  A reference is honoured
 * only when it names a live handle of the right kind with the same version
 * word.  The registry may call the back-end interface (a compiled statement
 * keeps its connection) and nothing above.
 *
 * Locking: the registry's lock is held while a reference is looked up and
 * while a handle is made or dropped, never across an operation.  A call
 * pins the handles it resolved (a cursor pins its request too); a handle
 * dropped meanwhile by another thread (closeCluster reclaiming every
 * handle) leaves the registry at once but is freed when its last pin goes,
 * so that the call running on it ends on memory still its own.  Two threads
 * working on one handle at once are the caller's fault, as with any
 * handle: the registry keeps them from freeing it under each other, no
 * more.
 */
#ifndef DATASERVER_HANDLES_H
#define DATASERVER_HANDLES_H

#include "backend.h"
#include "hxsql.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_set>

namespace dataserver {

/* What Create Access Plan made of a statement; shared by the plan and the
 * requests made from it. */
struct Compiled {
    std::shared_ptr<Conn>      conn;
    std::string                sql;    /* as received */
    std::string                text;   /* as run */
    std::vector<std::string>   params; /* the values of its parameters */
    std::string                node;   /* real node of AT; "" for the hub */
    const TableDef            *table = nullptr;
    std::vector<const Column *> cols;  /* one per answer column */
    std::unique_ptr<Stmt>      stmt;   /* taken by the first request */
};

/* ---- handles ---- */

enum class Kind { Path, Plan, Request, Cursor };

struct RequestLog;

struct State {
    virtual ~State() = default;
    std::shared_ptr<RequestLog> log;   /* the statement's log the request is kept in */
    uint64_t                    logId = 0; /* the request-log entry of the request this handle serves */
};

/* What a reference points at.  The plug-ins read hdr (version word at byte 4,
 * operations block at byte 8), so it must stay the first member. */
struct Handle {
    HxObject hdr;
    Kind     kind;
    State   *state;
    int      pins;    /* calls running on it (under the registry's lock) */
    bool     dropped; /* out of the registry; freed when the last pin goes */
};
static_assert(std::is_standard_layout_v<Handle> && offsetof(Handle, hdr) == 0);

/* An SQLDA with room for `n` entries, aligned for its pointers. */
class Sqlda {
  public:
    void reset(int n)
    {
        size_t bytes = offsetof(HxSqlda, var) + sizeof(HxSqlVar) * static_cast<size_t>(std::max(n, 1));
        store_.assign((bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t), std::max_align_t{});
        get()->count = static_cast<int16_t>(n);
    }
    HxSqlda *get() { return store_.empty() ? nullptr : reinterpret_cast<HxSqlda *>(store_.data()); }
    HxSqlVar *vars() { return get()->var; }

  private:
    std::vector<std::max_align_t> store_;
};

struct PathState : State {};

struct PlanState : State {
    Handle                   *path = nullptr; /* compared only, never followed */
    std::shared_ptr<Compiled> comp;
};

struct RequestState : State {
    std::shared_ptr<Compiled> comp;
    std::unique_ptr<Stmt>     stmt;
    Handle                   *cursor = nullptr; /* dropped with the request */
    Sqlda                     input;
    bool                      open = false;
    bool                      hasRow = false;   /* a stepped row waits for the next fetch */
    bool                      failed = false;   /* the step after the last row failed */
    std::string               failReason;       /* and why */
};

struct CursorState : State {
    Handle           *request = nullptr; /* alive as long as the cursor is */
    Sqlda             output;
    std::vector<char> buffers;           /* the column buffers, one after another */
    int               described = -1;    /* entries of the output SQLDA; -1 not built yet */
};

/* ---- the registry (handles.cpp) ---- */

struct Registry {
    std::mutex                   m;
    std::unordered_set<Handle *> live;
    uint16_t                     nextVersion = 0x3A00;
};
Registry &registry();

/* The operations block of each kind (operations.cpp). */
extern const HxOpsBlock kPathBlock, kPlanBlock, kRequestBlock, kCursorBlock;

/* The handles a call pinned; unpinned when the call ends. */
class Pins {
  public:
    Pins() = default;
    Pins(const Pins &) = delete;
    Pins &operator=(const Pins &) = delete;
    ~Pins();
    /* Under the registry's lock. */
    void add(Handle *h);

  private:
    Handle *held_[4] = {};
    int     count_ = 0;
};

/* A new live handle of `kind` that owns `state`. */
Handle *makeHandle(Kind kind, State *state);
/* Drops a live handle (a request with its cursor); nothing for another. */
void    destroy(Handle *h);
HxRef   refOf(Handle *h, bool mismatch);

/* The state behind `r` when it is a live handle of `kind` with its version,
 * pinned into `pins` (a cursor with its request). */
State *resolveState(HxRef r, Kind kind, int *status, Pins *pins);
template <class T> T *resolve(HxRef r, Kind kind, int *status, Pins *pins)
{
    return static_cast<T *>(resolveState(r, kind, status, pins));
}

} // namespace dataserver

#endif
