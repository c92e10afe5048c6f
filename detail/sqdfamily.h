/*
 * sqdfamily.h - the shared-queue detail plug-ins (QELSQD01, QELSQD02,
 * QELSQD09): the messages queued under one queue name of one shared-queue
 * group.
 *
 * A query names the group by its ORIGINNODE (group:cluster:SQGROUP or
 * group:SQGROUP) and the queue by QNAME; QELSQD01 also takes QTYPE.  The
 * first process call asks the agents of the group, one after the other until
 * one has answered for it, for the rows of that queue, keeps every row in a
 * result table and the frame hands them over one per call, newest first.
 * The three modules differ only in the parameters of DetailModule.
 */
#ifndef SQDFAMILY_H
#define SQDFAMILY_H

#include "qelframe.h"

#include <cstddef>
#include <cstdint>

namespace sqd {

/* One message row of SQTDET, SQLDET and SQFDET: 164 bytes, integers in
 * machine order.  The three fields at 84 to 107 are DRRN, ACCMID, AUZID
 * (SQTDET, SQLDET) or ROUTCODE, USERID, RDXGROUP (SQFDET). */
struct DetailRow {
    char    originNode[32];  /* the query's ORIGINNODE text */
    char    qname[16];
    char    ilterm[8];
    char    netmnode[8];
    char    iqtime[16];
    int32_t msglen;
    char    col7[8];
    char    col8[8];
    char    col9[8];
    int32_t qtype;
    char    idest[8];
    char    appcotma;
    char    structyp[4];
    char    origtxm[4];
    char    idname[8];
    char    snexanm[8];
    char    timestamp[16];
    char    spare[3];        /* always zero */
};

static_assert(sizeof(DetailRow) == 164);
static_assert(offsetof(DetailRow, qname) == 32 && offsetof(DetailRow, ilterm) == 48 &&
              offsetof(DetailRow, netmnode) == 56 && offsetof(DetailRow, iqtime) == 64 &&
              offsetof(DetailRow, msglen) == 80 && offsetof(DetailRow, col7) == 84 &&
              offsetof(DetailRow, col8) == 92 && offsetof(DetailRow, col9) == 100 &&
              offsetof(DetailRow, qtype) == 108 && offsetof(DetailRow, idest) == 112 &&
              offsetof(DetailRow, appcotma) == 120 && offsetof(DetailRow, structyp) == 121 &&
              offsetof(DetailRow, origtxm) == 125 && offsetof(DetailRow, idname) == 129 &&
              offsetof(DetailRow, snexanm) == 137 && offsetof(DetailRow, timestamp) == 145 &&
              offsetof(DetailRow, spare) == 161);

/* What sets one detail module apart. */
struct DetailModule {
    const char *outTable;    /* answer table, named in QELSHQ13E: "SQTDET" */
    const char *agentTable;  /* agent table after "QEL." and as column qualifier: "SQATRAND" */
    const char *selectList;  /* the 17 columns, "SELECT ORIGINNODE,...,TIMESTAMP" */
    bool        hasQtype;    /* QTYPE filter, QELSHQ16W and the QTYPE predicate */
    const char *col7;        /* names of agent columns 7 to 9, for the trace */
    const char *col8;
    const char *col9;
};

/* Work area of a detail query. */
struct DetailWork {
    qel::WorkHead    head;
    qel::RsltHeader *result;       /* answer rows */
    qel::RsltHeader *origins;      /* OrigNode records */
    qel::RsltHeader *atnodes;      /* RealNode records of the group */
    qel::RsltHeader *agents;       /* AgentNode records */
    DetailRow        row;          /* the row being assembled */
    int32_t          groupFlag;    /* the ORIGINNODE filter named a group */
    int32_t          clusterFlag;  /* ... and its cluster */
    int32_t          qnameFlag;
    char             originNode[32];
    char             group[8];
    char             qname[16];
    char             cluster[8];
};

/* QELSQD01's work area adds the queue type. */
struct DetailWorkQ {
    DetailWork base;
    int32_t    qtypeFlag;
    int32_t    qtype;
};

constexpr int32_t workSize(const DetailModule &d)
{
    return static_cast<int32_t>(d.hasQtype ? sizeof(DetailWorkQ) : sizeof(DetailWork));
}

/* First-call work of a detail module (the frame's collect). */
int collect(const DetailModule &d, const qel::ModuleDef &m, const qel::Call &c);
/* Destroys the answer, ATNODES, ORIGINS and AGENTS tables, in that order. */
void destroy(qel::WorkHead *work);

/* Reads a QTYPE filter value of `len` bytes as the signed integer it encodes
 * in machine form (1 to 8 bytes; no bytes is 0).  False when it is longer
 * or does not fit 32 bits. */
bool readQtype(const void *value, int len, int32_t *out);

} // namespace sqd

#endif
