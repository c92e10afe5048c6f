/*
 * lockchains.cpp - LOCKCHAINS: one row per waiter of LOCKCONFLICTS, with the
 * chain of owners it waits for up to the root blocker.
 *
 * A transaction is its data-sharing group, subsystem and PST (IDNAME, TXMID,
 * PSTNR); a waiter row names the transaction it waits for in OTXMID and
 * OPSTNR.  That owner is itself waiting when a waiter row of the same group
 * has its TXMID and PSTNR; the chain then goes on to what it waits for (its
 * first wait by TOKEN, should it wait for more than one).  The chain ends at
 * the root blocker, an owner that waits for nothing, or when it comes back
 * to a transaction already in it: a cycle, a deadlock across the members,
 * which has no root.
 *
 * Each transaction's chain is worked out once (the chains of all waiters
 * share their tails), so a statement costs the rows of LOCKCONFLICTS once,
 * however long the chains are.  LOCKCONFLICTS is read once per statement,
 * with DSGROUP = 'X' handed on to it as IDNAME = 'X'.
 */
#include "lockchains.h"
#include "scanmodule.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace front::sql {

namespace {

/* A waiter row of LOCKCONFLICTS, as far as the chains read it. */
struct Wait {
    std::string group, txmid, job, token, ojob, otran;
    int64_t     pst = 0, et = 0;
    int         self = -1;  /* its transaction */
    int         owner = -1; /* the transaction it waits for; -1: the agent did not know */
};

/* What a transaction's chain comes to, from its first wait on. */
struct Tx {
    std::string group, txmid;
    int64_t     pst = 0;
    int         hop = -1;          /* the wait it follows: its first by TOKEN; -1: it waits for nothing */
    int         state = 0;         /* 0 not yet worked out, 1 on the path being worked out, 2 done */
    bool        cycle = false;     /* its chain ends in a cycle */
    int         root = -1;         /* the root blocker (no cycle) */
    int         last = -1;         /* the wait whose owner is the root */
    int64_t     depth = 0;         /* links to the root, or until the chain comes back (cycle) */
    int64_t     maxEt = INT64_MIN; /* longest wait of the chain from this transaction on */
};

/* One row of the answer. */
struct Chain {
    int64_t     depth = 0, maxEt = 0;
    bool        cycle = false;
    int         root = -1; /* transaction; -1 for cycles and unknown owners */
    int         last = -1; /* the wait whose owner is the root */
    int64_t     rootWaiters = 0, rootBehind = 0;
    std::string text;
};

constexpr int64_t kChainText = 16; /* links written out in CHAIN */

class Chains {
  public:
    std::vector<Wait>  waits;
    std::vector<Tx>    txs;
    std::vector<Chain> rows; /* one per wait, in the same order */

    int transaction(const std::string &group, const std::string &txmid, int64_t pst)
    {
        std::string key = group + '\x1f' + txmid + '\x1f' + std::to_string(pst);
        auto [it, added] = index_.try_emplace(std::move(key), static_cast<int>(txs.size()));
        if (added) {
            Tx t;
            t.group = group;
            t.txmid = txmid;
            t.pst = pst;
            txs.push_back(std::move(t));
        }
        return it->second;
    }

    void build()
    {
        for (size_t i = 0; i < waits.size(); ++i) {
            const Wait &w = waits[i];
            if (w.owner < 0) continue;
            Tx &t = txs[static_cast<size_t>(w.self)];
            if (t.hop < 0 || w.token < waits[static_cast<size_t>(t.hop)].token) t.hop = static_cast<int>(i);
        }
        for (size_t t = 0; t < txs.size(); ++t) resolve(static_cast<int>(t));
        std::vector<int64_t> direct(txs.size(), 0), behind(txs.size(), 0);
        rows.reserve(waits.size());
        for (size_t i = 0; i < waits.size(); ++i) {
            rows.push_back(chainOf(static_cast<int>(i)));
            if (waits[i].owner >= 0) ++direct[static_cast<size_t>(waits[i].owner)];
            if (rows.back().root >= 0) ++behind[static_cast<size_t>(rows.back().root)];
        }
        for (Chain &c : rows)
            if (c.root >= 0) {
                c.rootWaiters = direct[static_cast<size_t>(c.root)];
                c.rootBehind = behind[static_cast<size_t>(c.root)];
            }
    }

  private:
    std::unordered_map<std::string, int> index_;

    const Wait &hopOf(int t) const { return waits[static_cast<size_t>(txs[static_cast<size_t>(t)].hop)]; }
    int         next(int t) const { return txs[static_cast<size_t>(t)].hop < 0 ? -1 : hopOf(t).owner; }

    /* Works out the chain of `start` and of every transaction on its way,
     * following the hops without recursion. */
    void resolve(int start)
    {
        std::vector<int> path;
        int t = start;
        while (t >= 0 && txs[static_cast<size_t>(t)].state == 0) {
            txs[static_cast<size_t>(t)].state = 1;
            path.push_back(t);
            t = next(t);
        }
        size_t settled = path.size(); /* path[settled..] are done */
        if (t >= 0 && txs[static_cast<size_t>(t)].state == 1) {
            /* The path came back to itself: from t on, a cycle. */
            settled = static_cast<size_t>(std::find(path.begin(), path.end(), t) - path.begin());
            int64_t maxEt = INT64_MIN;
            for (size_t i = settled; i < path.size(); ++i) maxEt = std::max(maxEt, hopOf(path[i]).et);
            for (size_t i = settled; i < path.size(); ++i) {
                Tx &c = txs[static_cast<size_t>(path[i])];
                c.cycle = true;
                c.depth = static_cast<int64_t>(path.size() - settled);
                c.maxEt = maxEt;
                c.state = 2;
            }
        }
        for (size_t i = settled; i-- > 0;) {
            Tx &c = txs[static_cast<size_t>(path[i])];
            c.state = 2;
            int n = next(path[i]);
            if (n < 0) {
                c.root = path[i]; /* waits for nothing: its own root */
                continue;
            }
            const Tx &after = txs[static_cast<size_t>(n)];
            c.cycle = after.cycle;
            c.root = after.root;
            c.last = after.hop < 0 ? c.hop : after.last;
            c.depth = after.depth + 1;
            c.maxEt = std::max(after.maxEt, hopOf(path[i]).et);
        }
    }

    /* The chain of one waiter row: its own link, then its owner's chain. */
    Chain chainOf(int i) const
    {
        const Wait &w = waits[static_cast<size_t>(i)];
        Chain c;
        c.maxEt = w.et;
        c.text = w.job;
        if (w.owner < 0) {
            c.text += " > ?";
            return c;
        }
        const Tx &self = txs[static_cast<size_t>(w.self)];
        if (self.hop == i) {
            c.depth = self.depth;
            c.cycle = self.cycle;
            c.root = self.root;
            c.last = self.last;
            c.maxEt = self.maxEt;
        } else {
            walk(w, c);
        }
        /* The text: the owner of each link, as far as it is written out. */
        c.text += " > " + w.ojob;
        int t = w.owner;
        for (int64_t link = 2; link <= c.depth && link <= kChainText; ++link) {
            c.text += " > " + hopOf(t).ojob;
            t = hopOf(t).owner;
        }
        if (c.depth > kChainText) c.text += " > ...";
        if (c.cycle) c.root = c.last = -1;
        return c;
    }

    /* A row that is not its transaction's hop (the transaction waits for
     * more than one lock) is followed link by link: its chain may come back
     * to the row's own transaction. */
    void walk(const Wait &w, Chain &c) const
    {
        std::vector<char> seen(txs.size(), 0);
        seen[static_cast<size_t>(w.self)] = 1;
        c.depth = 1;
        c.last = static_cast<int>(&w - waits.data());
        for (int t = w.owner;; t = hopOf(t).owner) {
            if (seen[static_cast<size_t>(t)]) {
                c.cycle = true;
                return;
            }
            if (txs[static_cast<size_t>(t)].hop < 0) {
                c.root = t;
                return;
            }
            seen[static_cast<size_t>(t)] = 1;
            c.maxEt = std::max(c.maxEt, hopOf(t).et);
            c.last = txs[static_cast<size_t>(t)].hop;
            ++c.depth;
        }
    }
};

/* ---- the virtual table ---- */

constexpr const char *kSchema =
    "CREATE TABLE x(DSGROUP TEXT, TOKEN TEXT, TXMID TEXT, PSTNR INTEGER, JOBNAME TEXT, DEPTH INTEGER,"
    " ROOT_TXMID TEXT, ROOT_JOBNAME TEXT, ROOT_TRANCODE TEXT, ROOT_PSTNR INTEGER, ROOT_WAITERS INTEGER,"
    " ROOT_BEHIND INTEGER, MAX_WAIT INTEGER, CYCLE INTEGER, CHAIN TEXT)";
enum Column { DSGROUP, TOKEN, TXMID, PSTNR, JOBNAME, DEPTH, ROOT_TXMID, ROOT_JOBNAME, ROOT_TRANCODE, ROOT_PSTNR,
              ROOT_WAITERS, ROOT_BEHIND, MAX_WAIT, CYCLE, CHAIN };

struct Table {
    sqlite3_vtab base{};
    sqlite3     *db = nullptr;
    std::string  source;
};

struct Cursor {
    sqlite3_vtab_cursor base{};
    Chains              chains;
    size_t              at = 0;
};

int xConnect(sqlite3 *db, void *aux, int, const char *const *, sqlite3_vtab **out, char **)
{
    int rc = sqlite3_declare_vtab(db, kSchema);
    if (rc != SQLITE_OK) return rc;
    auto *t = new (std::nothrow) Table;
    if (!t) return SQLITE_NOMEM;
    t->db = db;
    t->source = *static_cast<const std::string *>(aux);
    *out = &t->base;
    return SQLITE_OK;
}

int xDisconnect(sqlite3_vtab *vt)
{
    delete reinterpret_cast<Table *>(vt);
    return SQLITE_OK;
}

/* DSGROUP = value goes on to the lock table as IDNAME = value; SQLite
 * checks it again on the rows. */
int xBestIndex(sqlite3_vtab *, sqlite3_index_info *info)
{
    info->idxNum = 0;
    info->estimatedCost = 1e6;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &c = info->aConstraint[i];
        if (c.usable && c.iColumn == DSGROUP && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            info->aConstraintUsage[i].argvIndex = 1;
            info->idxNum = 1;
            info->estimatedCost = 1e4;
            break;
        }
    }
    return SQLITE_OK;
}

int xOpen(sqlite3_vtab *, sqlite3_vtab_cursor **out)
{
    auto *c = new (std::nothrow) Cursor;
    if (!c) return SQLITE_NOMEM;
    *out = &c->base;
    return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor *cur)
{
    delete reinterpret_cast<Cursor *>(cur);
    return SQLITE_OK;
}

std::string text(sqlite3_stmt *st, int i)
{
    const unsigned char *t = sqlite3_column_text(st, i);
    return t ? std::string(reinterpret_cast<const char *>(t), static_cast<size_t>(sqlite3_column_bytes(st, i))) : "";
}

/* Reads the waiter rows of the lock table into `c`; SQLite's error text when
 * that statement fails. */
int readWaits(Table *t, Chains &c, int idxNum, sqlite3_value **argv)
{
    std::string sql = "SELECT IDNAME, TXMID, PSTNR, JOBNAME, TOKEN, LK_ET, LK_STATUS, OTXMID, OPSTNR, OJOBNAME,"
                      " OTRANCODE FROM \"" + t->source + "\"";
    if (idxNum == 1) sql += " WHERE IDNAME = ?1";
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(t->db, sql.c_str(), -1, &st, nullptr);
    if (rc == SQLITE_OK && idxNum == 1) rc = sqlite3_bind_value(st, 1, argv[0]);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        rc = SQLITE_OK;
        std::string status = text(st, 6);
        if (!status.empty() && status[0] == 'O') continue; /* an owner row */
        Wait w;
        w.group = text(st, 0);
        w.txmid = text(st, 1);
        w.pst = sqlite3_column_int64(st, 2);
        w.job = text(st, 3);
        w.token = text(st, 4);
        w.et = sqlite3_column_int64(st, 5);
        w.ojob = text(st, 9);
        w.otran = text(st, 10);
        w.self = c.transaction(w.group, w.txmid, w.pst);
        if (w.ojob.compare(0, 7, "UNKNOWN") != 0) w.owner = c.transaction(w.group, text(st, 7), sqlite3_column_int64(st, 8));
        c.waits.push_back(std::move(w));
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    if (rc != SQLITE_OK) {
        sqlite3_free(t->base.zErrMsg);
        t->base.zErrMsg = sqlite3_mprintf("%s", sqlite3_errmsg(t->db));
    }
    sqlite3_finalize(st);
    return rc;
}

int xFilter(sqlite3_vtab_cursor *cur, int idxNum, const char *, int, sqlite3_value **argv)
{
    auto *c = reinterpret_cast<Cursor *>(cur);
    try {
        c->chains = Chains{};
        c->at = 0;
        int rc = readWaits(reinterpret_cast<Table *>(cur->pVtab), c->chains, idxNum, argv);
        if (rc != SQLITE_OK) return rc;
        c->chains.build();
        return SQLITE_OK;
    } catch (const std::bad_alloc &) {
        c->chains = Chains{};
        return SQLITE_NOMEM;
    }
}

int xNext(sqlite3_vtab_cursor *cur)
{
    ++reinterpret_cast<Cursor *>(cur)->at;
    return SQLITE_OK;
}

int xEof(sqlite3_vtab_cursor *cur)
{
    auto *c = reinterpret_cast<Cursor *>(cur);
    return c->at >= c->chains.rows.size();
}

void resultText(sqlite3_context *ctx, const std::string &s)
{
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

int xColumn(sqlite3_vtab_cursor *cur, sqlite3_context *ctx, int i)
{
    auto *c = reinterpret_cast<Cursor *>(cur);
    const Chains &ch = c->chains;
    const Chain &r = ch.rows[c->at];
    const Wait &w = ch.waits[c->at];
    const Tx *root = r.root >= 0 ? &ch.txs[static_cast<size_t>(r.root)] : nullptr;
    const Wait *last = r.last >= 0 ? &ch.waits[static_cast<size_t>(r.last)] : nullptr;
    switch (i) {
    case DSGROUP: resultText(ctx, w.group); break;
    case TOKEN: resultText(ctx, w.token); break;
    case TXMID: resultText(ctx, w.txmid); break;
    case PSTNR: sqlite3_result_int64(ctx, w.pst); break;
    case JOBNAME: resultText(ctx, w.job); break;
    case DEPTH: sqlite3_result_int64(ctx, r.depth); break;
    case CYCLE: sqlite3_result_int(ctx, r.cycle ? 1 : 0); break;
    case MAX_WAIT: sqlite3_result_int64(ctx, r.maxEt); break;
    case CHAIN: resultText(ctx, r.text); break;
    default:
        if (!root) {
            sqlite3_result_null(ctx);
        } else if (i == ROOT_TXMID) {
            resultText(ctx, root->txmid);
        } else if (i == ROOT_PSTNR) {
            sqlite3_result_int64(ctx, root->pst);
        } else if (i == ROOT_JOBNAME) {
            resultText(ctx, last ? last->ojob : "");
        } else if (i == ROOT_TRANCODE) {
            resultText(ctx, last ? last->otran : "");
        } else if (i == ROOT_WAITERS) {
            sqlite3_result_int64(ctx, r.rootWaiters);
        } else if (i == ROOT_BEHIND) {
            sqlite3_result_int64(ctx, r.rootBehind);
        } else {
            return SQLITE_RANGE;
        }
    }
    return SQLITE_OK;
}

int xRowid(sqlite3_vtab_cursor *cur, sqlite3_int64 *rowid)
{
    *rowid = static_cast<sqlite3_int64>(reinterpret_cast<Cursor *>(cur)->at);
    return SQLITE_OK;
}

constexpr sqlite3_module kModule =
    scanModule(xConnect, xBestIndex, xDisconnect, xOpen, xClose,
               xFilter, xNext, xEof, xColumn, xRowid);

void freeSource(void *p)
{
    delete static_cast<std::string *>(p);
}

} // namespace

bool defineLockChains(sqlite3 *db, std::string *error, const std::string &source)
{
    auto *aux = new (std::nothrow) std::string(source);
    if (aux && sqlite3_create_module_v2(db, "LOCKCHAINS", &kModule, aux, freeSource) == SQLITE_OK) return true;
    if (!aux && error) *error = "cannot register LOCKCHAINS: out of memory";
    else if (error) *error = std::string("cannot register LOCKCHAINS: ") + sqlite3_errmsg(db);
    return false;
}

} // namespace front::sql
