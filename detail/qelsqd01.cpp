/*
 * qelsqd01.cpp - QELSQD01: transaction queue detail (table SQTDET).
 */
#include "sqdfamily.h"

// Binds the shared detail query of sqdfamily to the answer table SQTDET: kDetail holds the
// parameters, collect passes them on and QELSQD01 names the callbacks.
QEL_TRACE_UNIT("level200");
QEL_FRAME_BLOCKS(elsqd1sr, elsqd1pr, elsqd1ts);

static constexpr sqd::DetailModule kDetail = {
    .outTable = "SQTDET",
    .agentTable = "SQATRAND",
    .selectList = "SELECT ORIGINNODE,QNAME,ILTERM,NETMNODE,IQTIME,MSGLEN,DRRN,ACCMID,AUZID,QTYPE,IDEST,APPCOTMA,"
                  "STRUCTYP,ORIGTXM,IDNAME,SNEXANM,TIMESTAMP",
    .hasQtype = true,
    .col7 = "DRRN",
    .col8 = "ACCMID",
    .col9 = "AUZID",
};

static int collect(const qel::ModuleDef &m, const qel::Call &c)
{
    return sqd::collect(kDetail, m, c);
}

// The work size comes from the kDetail that collect uses: hasQtype is true, so it is
// sizeof(DetailWorkQ), the type sqd::collect casts to.
static constexpr qel::ModuleDef QELSQD01 =
    qel::shqModule("QELSQD01", "TRAN", sqd::workSize(kDetail), &trk_elsqd1sr,
                   &trk_elsqd1pr, &trk_elsqd1ts,
                   "SQDA Anchor at %8X. SQDL link at %8x.\n", collect, sqd::destroy);

QEL_DEFINE_MODULE(QELSQD01, elsqd1sr, elsqd1pr, elsqd1ts, QELSQD01__GCD)
