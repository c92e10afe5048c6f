/*
 * qelsqd09.cpp - QELSQD09: FPPG queue detail (table SQFDET).
 */
#include "sqdfamily.h"

// Runs the shared detail query of sqdfamily against SQAFPPGD for the answer table SQFDET.
QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqd9sr, elsqd9pr, elsqd9ts);

// Rows are read by position, so ROUTCODE, USERID and RDXGROUP must stay columns 7 to 9 of the list
// to match col7 to col9, which only label the trace.
static constexpr sqd::DetailModule kDetail = {
    .outTable = "SQFDET",
    .agentTable = "SQAFPPGD",
    .selectList = "SELECT ORIGINNODE,QNAME,ILTERM,NETMNODE,IQTIME,MSGLEN,ROUTCODE,USERID,RDXGROUP,QTYPE,IDEST,APPCOTMA,"
                  "STRUCTYP,ORIGTXM,IDNAME,SNEXANM,TIMESTAMP",
    .hasQtype = false,
    .col7 = "ROUTCODE",
    .col8 = "USERID",
    .col9 = "RDXGROUP",
};

static int collect(const qel::ModuleDef &m, const qel::Call &c)
{
    return sqd::collect(kDetail, m, c);
}

static constexpr qel::ModuleDef QELSQD09 =
    qel::shqModule("QELSQD09", "FPPG", sqd::workSize(kDetail), &trk_elsqd9sr,
                   &trk_elsqd9pr, &trk_elsqd9ts,
                   "SQDA Anchor at %8X. SQDL link at %8x.\n", collect, sqd::destroy);

QEL_DEFINE_MODULE(QELSQD09, elsqd9sr, elsqd9pr, elsqd9ts, QELSQD09__GCD)
