/*
 * qelsqd02.cpp - QELSQD02: LTERM queue detail (table SQLDET).
 */
#include "sqdfamily.h"

// Runs the shared detail query of sqdfamily against SQALTRMD for the answer table SQLDET, without
// a queue type in the statement.
QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqd2sr, elsqd2pr, elsqd2ts);

static constexpr sqd::DetailModule kDetail = {
    .outTable = "SQLDET",
    .agentTable = "SQALTRMD",
    .selectList = "SELECT ORIGINNODE,QNAME,ILTERM,NETMNODE,IQTIME,MSGLEN,DRRN,ACCMID,AUZID,QTYPE,IDEST,APPCOTMA,"
                  "STRUCTYP,ORIGTXM,IDNAME,SNEXANM,TIMESTAMP",
    .hasQtype = false,
    .col7 = "DRRN",
    .col8 = "ACCMID",
    .col9 = "AUZID",
};

static int collect(const qel::ModuleDef &m, const qel::Call &c)
{
    return sqd::collect(kDetail, m, c);
}

// With hasQtype false the work area is a plain DetailWork, and sqd::collect keeps its DetailWorkQ
// pointer null so that it never writes past the end.
static constexpr qel::ModuleDef QELSQD02 =
    qel::shqModule("QELSQD02", "LTRM", sqd::workSize(kDetail), &trk_elsqd2sr,
                   &trk_elsqd2pr, &trk_elsqd2ts,
                   "SQDA Anchor at %8X. SQDL link at %8x.\n", collect, sqd::destroy);

QEL_DEFINE_MODULE(QELSQD02, elsqd2sr, elsqd2pr, elsqd2ts, QELSQD02__GCD)
