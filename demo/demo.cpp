/*
 * demo.cpp - the demo and benchmark cluster generator.
 *
 * Names.  Cluster c is "PLEXc"; its subsystem s has the TXM identifier
 * "T" + three base-36 digits of its number over all clusters and runs on
 * system "SYc" + a letter.  Its agent's origin node is "HVTXMnnn:<HOSID>:HOS"
 * and its real node "QELAGT:<TXMID>:<HOSID>".  Shared-queue groups are
 * "QSGc" + a letter, data-sharing groups "DSGc" + a letter; subsystem s is a
 * member of shared-queue group s mod sqGroups and of data-sharing group
 * s mod dsGroups.
 *
 * What each agent holds.  Its own subsystem's status row.  The shared-queue
 * tables of its shared-queue group (the same rows at every member: the queues
 * are shared), the CF structures of both its groups as its own connection
 * sees them, and the lock conflicts its subsystem takes part in: owner rows
 * for the locks it holds, waiter rows for the locks it waits for, with owner
 * data when the owner is the same subsystem and "UNKNOWN" when it is another.
 *
 * Status variety: in the first cluster the last subsystem is off line; in the
 * second the first subsystem has shared queues inactive and, with three or
 * more subsystems, the last one belongs to no group.
 */
#include "demo.h"

#include "dataserver.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

namespace demo {

namespace {

using V = dataserver::LoadValue;
using Row = dataserver::LoadRow;

std::string b36(int n, int digits)
{
    static const char d[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0 && n > 0; --i, n /= 36) s[static_cast<size_t>(i)] = d[n % 36];
    return s;
}

std::string letter(int i)
{
    return std::string(1, static_cast<char>('A' + i % 26));
}

/* A time text "1yyMMddhhmmssttt" (16 characters) some seconds into the day. */
std::string timeText(int seconds, int millis = 0)
{
    char buf[32];
    seconds %= 86400;
    std::snprintf(buf, sizeof buf, "1250612%02d%02d%02d%03d", seconds / 3600, seconds / 60 % 60, seconds % 60,
                  millis % 1000);
    return buf;
}

using Db = dataserver::BulkLoader;

struct Subsystem {
    int         cluster, index, number;
    std::string txmid, hosid, nexa, origin, realNode, sqGroup, dsGroup;
    bool        online = true, sqActive = true, grouped = true;
};

std::string groupNode(const std::string &group, const std::string &nexa, const char *kind)
{
    return group + ":" + nexa + ":" + kind;
}

/* Deterministic per seed and name, so that every member of a group writes
 * the same shared rows. */
std::mt19937 rngFor(uint32_t seed, const std::string &name)
{
    std::seed_seq seq(name.begin(), name.end());
    std::vector<uint32_t> v(1);
    seq.generate(v.begin(), v.end());
    return std::mt19937(seed * 2654435761u ^ v[0]);
}

int pick(std::mt19937 &r, int lo, int hi)
{
    return std::uniform_int_distribution<int>(lo, hi)(r);
}

/* The shared-queue rows of one group: counts per queue kind and the messages
 * of the detail tables. */
bool writeSharedQueues(Db &db, const Options &o, const Subsystem &s, long *rows, std::string *error)
{
    std::mt19937 r = rngFor(o.seed, s.sqGroup + s.nexa);
    const std::string base = s.origin;
    auto common = [&](Row row) {
        row.emplace("ORIGINNODE", base);
        row.emplace("IDNAME", s.sqGroup);
        row.emplace("SNEXANM", s.nexa);
        row.emplace("STRUCTYP", "MSGQ");
        row.emplace("TIMESTAMP", timeText(43200));
        return row;
    };
    bool ok = true;
    for (int q = 0; q < o.queues && ok; ++q) {
        int old = pick(r, 0, 40000), span = pick(r, 0, 3000);
        std::string n = std::to_string(q + 1);
        ok = ok && db.insert("QEL", "SQACOLDS",
                             common({{"QTYPE", 1 + q % 4},
                                     {"QNAME", "COLDQ" + n},
                                     {"QCNT", pick(r, 0, 500)},
                                     {"OLDTIME", timeText(old)},
                                     {"NEWTIME", timeText(old + span)},
                                     {"DESTNAME", "DEST" + n},
                                     {"QNAMETIME", timeText(old)},
                                     {"QNAMETXMID", s.txmid}}),
                             error);
        ok = ok && db.insert("QEL", "SQAOTMAS",
                             common({{"QNAMETIME", timeText(old)},
                                     {"QNAMETXMID", s.txmid},
                                     {"TMEMBER", "OTMAMBR" + std::to_string(q % 2 + 1)},
                                     {"TPIPE", "TPIPE" + n},
                                     {"QCNT", pick(r, 0, 200)},
                                     {"OLDTIME", timeText(old)},
                                     {"NEWTIME", timeText(old + span)},
                                     {"QTYPE", 9}}),
                             error);
        ok = ok && db.insert("QEL", "SQAAPPCS",
                             common({{"QNAMETIME", timeText(old)},
                                     {"QNAMETXMID", s.txmid},
                                     {"QTYPE", 7},
                                     {"QCNT", pick(r, 0, 100)},
                                     {"LUNAME", "NETA.LU" + std::to_string(q % 2 + 1)},
                                     {"LUISSIDE", "YES"},
                                     {"TPNAME", "TPNAME" + n},
                                     {"OLDTIME", timeText(old)},
                                     {"NEWTIME", timeText(old + span)},
                                     {"MODENAME", "LU62MODE"},
                                     {"CONVTYPE", "M"},
                                     {"SYNCLVL", "C"}}),
                             error);
        struct Kind {
            const char *summary, *detail, *second, *qprefix, *nprefix;
            int         qtype;
        };
        static constexpr Kind kKinds[] = {
            {"SQATRANS", "SQATRAND", "TRANNAME", "TRANQ", "TRAN", 1},
            {"SQALTRMS", "SQALTRMD", "LTERM", "LTRMQ", "LTERM", 3},
            {"SQAFPPGS", "SQAFPPGD", "PSBNAME", "FPPGQ", "PSB", 5},
        };
        for (const Kind &k : kKinds) {
            std::string qname = k.qprefix + n, second = k.nprefix + n;
            int msgs = o.messages;
            ok = ok && db.insert("QEL", k.summary,
                                 common({{"QNAME", qname},
                                         {k.second, second},
                                         {"QCNT", msgs},
                                         {"OLDTIME", timeText(old)},
                                         {"NEWTIME", timeText(old + span)},
                                         {"QTYPE", k.qtype}}),
                                 error);
            bool fppg = std::string(k.detail) == "SQAFPPGD";
            for (int m = 0; m < msgs && ok; ++m) {
                Row row = common({{"QNAME", qname},
                                  {"ILTERM", "LTERM" + std::to_string(m % 3 + 1)},
                                  {"NETMNODE", "NODE" + std::to_string(m % 2 + 1)},
                                  {"IQTIME", timeText(old + m * 7, m)},
                                  {"MSGLEN", pick(r, 40, 4000)},
                                  {"QTYPE", k.qtype},
                                  {"IDEST", second},
                                  {"APPCOTMA", m % 3 == 0 ? "O" : " "},
                                  {"ORIGTXM", s.txmid}});
                row.emplace(fppg ? "ROUTCODE" : "DRRN", fppg ? "RC" + n : "DRRN" + n);
                row.emplace(fppg ? "USERID" : "ACCMID", "USER" + std::to_string(m % 4 + 1));
                row.emplace(fppg ? "RDXGROUP" : "AUZID", fppg ? "RDX1" : "AUZ1");
                ok = db.insert("QEL", k.detail, row, error);
                ++*rows;
            }
            *rows += 1;
        }
        *rows += 3;
    }
    return ok;
}

/* The CF structures of one group as the connection of subsystem s sees them. */
bool writeStructures(Db &db, const Options &o, const Subsystem &s, const std::string &group, const char *kind,
                     long *rows, std::string *error)
{
    std::mt19937 r = rngFor(o.seed, group + s.nexa + s.txmid);
    bool dsg = kind[0] == 'D';
    for (int i = 0; i < o.structures; ++i) {
        int ep = 1000 * pick(r, 4, 40), ea = ep, eu = pick(r, 0, ep);
        int lp = dsg ? 1 << pick(r, 16, 22) : 0, lu = lp ? pick(r, 0, lp / 4) : 0;
        Row row = {{"ORIGINNODE", s.origin},
                   {"RECORDA", ep / 4},
                   {"RECORDU", eu / 4},
                   {"GLOBALC", pick(r, 1000, 900000)},
                   {"FALSECO", pick(r, 0, 500)},
                   {"STRUCTS", i + 1},
                   {"RCXID", s.hosid},
                   {"TXMID", s.txmid},
                   {"STRUCTN", group + (dsg ? (i % 2 ? "_OSAM" : "_LOCK") : "_MSGQ") + std::to_string(i + 1)},
                   {"CONNAME", s.txmid + s.hosid + "CONN"},
                   {"CONNJOB", s.txmid + "CTL"},
                   {"DSGROUP", group},
                   {"CFNAME", "CF0" + std::to_string(i % 2 + 1)},
                   {"FALSECR", pick(r, 0, 50)},
                   {"GLOBALR", pick(r, 100, 5000)},
                   {"RECORDP", ep / 4},
                   {"ELEMENTP", ep},
                   {"ELEMENTA", ea},
                   {"ELEMENTU", eu},
                   {"EMCP", ep / 10},
                   {"EMCA", ep / 10},
                   {"EMCU", eu / 10},
                   {"LOCKENTP", lp},
                   {"LOCKENTA", lp},
                   {"LOCKENTU", lu},
                   {"LOCKREQDP", dsg ? pick(r, 0, 100) : 0},
                   {"LOCKREQC", dsg ? pick(r, 0, 100000) : 0},
                   {"LOCKREQDC", dsg ? pick(r, 0, 1000) : 0},
                   {"STRUCTT", dsg ? (i % 2 ? "CACHE" : "LOCK") : "LIST"},
                   {"CONSTAT", s.online ? "ACTIVE" : "FAILED"},
                   {"GROUPTYP", kind},
                   {"NEXANAME", s.nexa},
                   {"TIMESTAMP", timeText(43200)}};
        if (!db.insert("QEL", "CF_GROUP", row, error)) return false;
        ++*rows;
    }
    return true;
}

/* Lock conflicts of one data-sharing group: conflict k has its owner on
 * member k mod n and its waiter on member (k + 1) mod n (the same member
 * when the group has one).  Owners run in PSTs 1 to 200, waiters in 201 to
 * 999, so most owners wait for nothing; but the owner of a conflict k with
 * k mod 10 in 1..3 is the waiter of conflict k - 1 (chains of up to four
 * links), and with two members or more the first n conflicts form a cycle:
 * the owner of conflict 0 is the waiter of conflict n - 1, each other one's
 * the waiter of the conflict before. */
int waiterPst(int k)
{
    return 201 + (k * 37) % 799;
}

bool writeLocks(Db &db, const Options &o, const Subsystem &s, const std::vector<const Subsystem *> &members,
                long *rows, std::string *error)
{
    std::mt19937 r = rngFor(o.seed, s.dsGroup + s.nexa + "LOCKS");
    int n = static_cast<int>(members.size());
    for (int k = 0; k < o.locks; ++k) {
        const Subsystem *owner = members[static_cast<size_t>(k % n)];
        const Subsystem *waiter = members[static_cast<size_t>((k + 1) % n)];
        /* Tokens are unique over all groups: owners are found by token. */
        std::string token = s.dsGroup.substr(3, 2) + b36(k + 1, 6);
        std::string db_area = "DBAREA" + std::to_string(k % 3 + 1);
        int opst = pick(r, 1, 200), wpst = pick(r, 1, 200), held = pick(r, 1, 40);
        wpst = waiterPst(k);
        std::string ojob = "OJOB" + b36(k, 4), wjob = "WJOB" + b36(k, 4);
        /* The waiter of conflict `from` (on this owner's member) holds this lock. */
        int from = -1;
        if (n >= 2 && k < n && n <= o.locks)
            from = k == 0 ? n - 1 : k - 1;
        else if (k >= n && k % 10 >= 1 && k % 10 <= 3)
            from = k - 1;
        if (from >= 0) {
            opst = waiterPst(from);
            ojob = "WJOB" + b36(from, 4);
        }
        auto base = [&](const Subsystem *who) {
            return Row{{"ORIGINNODE", s.origin},
                       {"TXMID", who->txmid},
                       {"HOSID", who->hosid},
                       {"DCB_NO", "01"},
                       {"SUBSYS", "DLI" + who->txmid},
                       {"DB_AREA", db_area},
                       {"TOKEN", token},
                       {"IDNAME", s.dsGroup},
                       {"TIMESTAMP", timeText(43200 + k)},
                       {"IDENT", "ID" + std::to_string(k % 10)},
                       {"NEXANAME", s.nexa},
                       {"LONGTOKN", token + "00000000"},
                       {"TPMXNODE", who->origin},
                       {"TXMNODE", who->txmid + ":" + who->hosid + ":TXM"},
                       {"SEGDSPNA", "SEGMENT" + std::to_string(k % 4)},
                       {"SEGDSPID", k + 1}};
        };
        if (owner == &s) {
            Row row = base(owner);
            row.insert({{"ET_SYNCPOI", pick(r, 0, 600)},
                        {"LK_ET", pick(r, 1, 300)},
                        {"UPDATES", pick(r, 0, 50)},
                        {"LK_HELD", held},
                        {"PSTNR", opst},
                        {"JOBNAME", ojob},
                        {"PSBNAME", "PSBO" + std::to_string(k % 5)},
                        {"TRANCODE", "TRNO" + std::to_string(k % 5)},
                        {"PST_STATUS", "ACTIVE"},
                        {"LK_INTENT", "EX"},
                        {"LK_STATUS", "OWNER"},
                        {"REGIONTYP", "MPP"},
                        {"CTASKNUM", ""},
                        {"CTERMID", ""}});
            if (!db.insert("QEL", "LCLOCKCNFL", row, error)) return false;
            ++*rows;
        }
        if (waiter == &s) {
            bool known = owner == waiter;
            Row row = base(waiter);
            row.insert({{"ET_SYNCPOI", pick(r, 0, 600)},
                        {"LK_ET", pick(r, 1, 300)},
                        {"UPDATES", 0},
                        {"LK_HELD", 0},
                        {"PSTNR", wpst},
                        {"JOBNAME", wjob},
                        {"PSBNAME", "PSBW" + std::to_string(k % 5)},
                        {"TRANCODE", "TRNW" + std::to_string(k % 5)},
                        {"PST_STATUS", "WAITING"},
                        {"LK_INTENT", "UP"},
                        {"LK_STATUS", "WAIT"},
                        {"REGIONTYP", k % 2 ? "BMP" : "MPP"},
                        {"CTASKNUM", "T" + b36(k, 7)},
                        {"CTERMID", "TM" + b36(k, 2)},
                        {"OPSTNR", known ? opst : 0},
                        {"OJOBNAME", known ? ojob : "UNKNOWN"},
                        {"OPSBNAME", known ? "PSBO" + std::to_string(k % 5) : ""},
                        {"OTRANCODE", known ? "TRNO" + std::to_string(k % 5) : ""},
                        {"OTXMID", known ? owner->txmid : ""},
                        {"OHOSID", known ? owner->hosid : ""},
                        {"CJOBNAME", wjob}});
            if (!db.insert("QEL", "LCLOCKCNFL", row, error)) return false;
            ++*rows;
        }
    }
    return true;
}

bool writeStatus(Db &db, const Subsystem &s, long *rows, std::string *error)
{
    ++*rows;
    return db.insert("QEL", "LTXM_SYSS",
                     {{"ORIGINNODE", s.origin},
                      {"HOSID", s.hosid},
                      {"TXMID", s.txmid},
                      {"TXMTYPE", "D"},
                      {"MONSTAT", s.online ? "O" : "N"},
                      {"TRFSTAT", "A"},
                      {"RTASTAT", "A"},
                      {"LKMGVER", "3"},
                      {"TXMVER", "F"},
                      {"DSGROUP", s.grouped ? s.dsGroup : "NONE"},
                      {"SQGROUP", s.grouped ? s.sqGroup : "NONE"},
                      {"CSQACTIV", s.sqActive ? "A" : "I"},
                      {"GRPCNT", 1},
                      {"TIMESTAMP", timeText(43200 + s.number)},
                      {"NEXANAME", s.nexa},
                      {"LASTTIME", timeText(43200 + s.number + 60)}},
                     error);
}

} // namespace

bool validate(const Options &o, std::string *error)
{
    struct Knob {
        const char *name;
        int         value, lo, hi;
    };
    const Knob knobs[] = {
        {"clusters", o.clusters, 1, 9},     {"subsystems", o.subsystems, 1, 999}, {"sq-groups", o.sqGroups, 1, 9},
        {"ds-groups", o.dsGroups, 1, 9},    {"queues", o.queues, 0, 9999},        {"messages", o.messages, 0, 9999},
        {"locks", o.locks, 0, 99999},       {"structures", o.structures, 0, 999},
        {"unreachable", o.unreachable, 0, o.clusters * o.subsystems},
    };
    for (const Knob &k : knobs)
        if (k.value < k.lo || k.value > k.hi) {
            *error = std::string(k.name) + " must be from " + std::to_string(k.lo) + " to " + std::to_string(k.hi) +
                     ", not " + std::to_string(k.value);
            return false;
        }
    return true;
}

bool generate(const std::string &dir, const Options &o, Summary *summary, std::string *error)
{
    if (!validate(o, error)) return false;
    Summary local;
    Summary &out = summary ? *summary : local;
    out = Summary{};

    std::vector<Subsystem> subs;
    for (int c = 0; c < o.clusters; ++c)
        for (int i = 0; i < o.subsystems; ++i) {
            Subsystem s;
            s.cluster = c;
            s.index = i;
            s.number = static_cast<int>(subs.size());
            s.txmid = "T" + b36(s.number + 1, 3);
            s.hosid = "SY" + std::to_string(c + 1) + letter(i % 4);
            s.nexa = "PLEX" + std::to_string(c + 1);
            s.origin = "HVTXM" + b36(s.number + 1, 3) + ":" + s.hosid + ":HOS";
            s.realNode = "QELAGT:" + s.txmid + ":" + s.hosid;
            s.sqGroup = "QSG" + std::to_string(c + 1) + letter(i % o.sqGroups);
            s.dsGroup = "DSG" + std::to_string(c + 1) + letter(i % o.dsGroups);
            s.online = !(c == 0 && o.subsystems > 1 && i == o.subsystems - 1);
            s.sqActive = !(c == 1 && i == 0 && o.subsystems > 1);
            s.grouped = !(c == 1 && o.subsystems > 2 && i == o.subsystems - 1);
            subs.push_back(s);
        }

    /* Every server is checked before anything is made: none may carry a
     * password into the hub. */
    for (const auto &[pattern, conninfo] : o.nodeServers)
        if (!dataserver::checkServerName(conninfo, error)) {
            *error = "--node-server " + pattern + ": " + *error;
            return false;
        }
    if (!dataserver::createCluster(dir, error)) return false;
    /* Where each agent's database is: a file of the directory, or a
     * database of its own on the server its first matching --node-server
     * pattern names (the hub's server when none matches). */
    std::vector<std::string> nodeConninfo(subs.size());
    bool onServer = dataserver::isServerName(dir);
    if (onServer) {
        if (!dataserver::openCluster(dir, error)) return false;
        for (size_t k = 0; k < subs.size(); ++k) {
            std::string server = dir;
            for (const auto &[pattern, conninfo] : o.nodeServers)
                if (sqlite3_strglob(pattern.c_str(), subs[k].realNode.c_str()) == 0) {
                    server = conninfo;
                    break;
                }
            if (!dataserver::addNodeServer(subs[k].realNode, server, &nodeConninfo[k], error)) return false;
        }
        dataserver::closeCluster();
    } else {
        if (!o.nodeServers.empty()) {
            *error = "agents on servers need a hub on a server (a connection string, not a directory)";
            return false;
        }
        for (const Subsystem &s : subs)
            if (!dataserver::createNode(dir, s.realNode, error)) return false;
    }
    auto openDb = [&](Db &db, const std::string &conninfo, const std::string &file) {
        if (onServer) return db.openServer(conninfo, error);
        return db.open(file, error);
    };

    /* The hub: agent origin nodes on line, their node lists and their own
     * registrations, the group node lists, and the unreachable real nodes. */
    {
        Db hub;
        if (!openDb(hub, dir, (std::filesystem::path(dir) / dataserver::kHubFile).generic_string())) return false;
        std::map<std::string, bool> groupsSeen;
        for (const Subsystem &s : subs) {
            if (!hub.insert("Z9SRV", "INODESTS",
                            {{"NODE", s.origin},
                             {"THRUNODE", s.origin},
                             {"Z9ONLINE", "Y"},
                             {"NODETYPE", "V"},
                             {"PRODUCT", "EL"},
                             {"VERSION", "04.01.00"},
                             {"AFFINITIES", "00G0000000000000000000000000000008000000000"},
                             {"EXTRA", "10"}},
                            error) ||
                !hub.insert("Z9SRV", "TNODELST", {{"NODE", s.realNode}, {"NODETYPE", "V"}, {"NODELIST", s.origin}},
                            error) ||
                !hub.insert("Z9SRV", "AGENTREG",
                            {{"NODE", s.origin},
                             {"NODETYPE", "V"},
                             {"THRUNODE", s.origin},
                             {"PRODUCT", "EL"},
                             {"VERSION", "04.01.00"},
                             {"AFFINITIES", "00G0000000000000000000000000000008000000000"},
                             {"REALNODE", s.realNode}},
                            error))
                return false;
            out.agents.push_back(s.origin);
            out.realNodes.push_back(s.realNode);
            if (!s.grouped) continue;
            for (auto [group, kind] : {std::pair{s.dsGroup, "DSGROUP"}, std::pair{s.sqGroup, "SQGROUP"}}) {
                /* A group node's list names the group's own virtual node
                 * once: every entry of it is one more round of questions
                 * to every agent, and rows would repeat per entry. */
                std::string node = groupNode(group, s.nexa, kind);
                if (groupsSeen[node]) continue;
                groupsSeen[node] = true;
                out.groupNodes.push_back(node);
                if (!hub.insert("Z9SRV", "TNODELST", {{"NODE", node}, {"NODETYPE", "V"}, {"NODELIST", node}}, error))
                    return false;
            }
        }
        for (int i = 0; i < o.unreachable; ++i) {
            const Subsystem &s = subs[subs.size() - 1 - static_cast<size_t>(i)];
            if (!hub.insert("Z9SRV", "UNREACHABLE", {{"NODE", s.realNode}}, error)) return false;
            out.unreachable.push_back(s.realNode);
        }
        if (!hub.commit(error)) return false;
        /* Readers of the hub (a shell on hub.db) must not block the
         * heartbeat's node-status writes. */
        if (!hub.useWal(error)) return false;
    }

    /* The agents. */
    for (const Subsystem &s : subs) {
        Db db;
        if (!openDb(db, nodeConninfo[static_cast<size_t>(s.number)],
                    (std::filesystem::path(dir) / dataserver::nodeFileName(s.realNode)).generic_string()))
            return false;
        if (!writeStatus(db, s, &out.rows, error)) return false;
        if (s.grouped) {
            std::vector<const Subsystem *> dsMembers;
            for (const Subsystem &m : subs)
                if (m.cluster == s.cluster && m.grouped && m.dsGroup == s.dsGroup) dsMembers.push_back(&m);
            if ((s.sqActive && !writeSharedQueues(db, o, s, &out.rows, error)) ||
                !writeStructures(db, o, s, s.dsGroup, "DSG", &out.rows, error) ||
                (s.sqActive && !writeStructures(db, o, s, s.sqGroup, "SQG", &out.rows, error)) ||
                !writeLocks(db, o, s, dsMembers, &out.rows, error))
                return false;
        }
        if (!db.commit(error)) return false;
    }
    return true;
}

} // namespace demo
