/*
 * qelsqd02.cpp - QELSQD02: LTERM queue detail (table SQLDET).
 */
#include "sqdfamily.h"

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

static constexpr qel::ModuleDef QELSQD02 = {
    .name = "QELSQD02",
    .eyeCatcher = "QELSQD02",
    .queryWord = "LTRM",
    .workSize = sqd::workSize(kDetail),
    .trkStart = &trk_elsqd2sr,
    .trkProcess = &trk_elsqd2pr,
    .trkTerminate = &trk_elsqd2ts,
    .msgNoParmList = "QELSHQ06E DATA SERVER PARAMETER LIST NOT FOUND FOR %.4s QUERY",
    .msgNoWorkArea = "QELSHQ07E UNABLE TO LOCATE WORKA AREA FOR %.4s QUERY",
    .msgNoStorage = nullptr,
    .invokedBit = TRK_DETAIL,
    .anchorTrace = "SQDA Anchor at %8X. SQDL link at %8x.\n",
    .eodTrace = "EOD with %i summary rows emitted\n",
    .collect = collect,
    .destroy = sqd::destroy,
};

QEL_DEFINE_MODULE(QELSQD02, elsqd2sr, elsqd2pr, elsqd2ts, QELSQD02__GCD)
