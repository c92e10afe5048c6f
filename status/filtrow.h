/*
 * filtrow.h - the subsystem status row of QELFILTL ("FILTER data").
 *
 * One layout serves three purposes: the row buffer in which a fetched agent
 * row is completed, the data part of every element of the group result list,
 * and the row handed to the host.  Character fields are blank padded and not
 * terminated; GRPCNT is a 32-bit integer in the machine's byte order.
 */
#ifndef QEL_FILTROW_H
#define QEL_FILTROW_H

#include <cstddef>
#include <cstdint>

namespace qel {

struct FiltRow {
    char    originNode[32];  /* subsystem: TXMID:HOSID:TXM or the filter value; group: its node name */
    char    reserved1[8];    /* zero */
    char    timestamp[16];   /* group: earliest of its on-line members */
    char    status[8];       /* "N/A     ", "ONLINE  " or "OFFLINE " */
    char    idtype[6];       /* "N/A   ", "DSGRP " or "SQGRP " */
    char    idname[8];       /* "N/A     " or the group name */
    char    hosid[4];
    char    txmid[4];
    char    reserved2[32];   /* zero */
    char    txmtype;
    char    monstat;         /* 'O': the subsystem is on line */
    char    trfstat;
    char    rtastat;
    char    lkmgver;
    char    txmver;
    int32_t grpcnt;          /* group: sum over its on-line members */
    char    nexaname[8];     /* cluster name */
    char    lasttime[16];
    char    reqtype[8];      /* REQTYPE filter value, blanks without one */
    char    dsgroup[8];
    char    sqgroup[8];
    char    csqactiv;        /* 'A' shared queues active, 'I' inactive */
    char    reserved3[3];    /* zero */
};

static_assert(sizeof(FiltRow) == 180);
static_assert(offsetof(FiltRow, originNode) == 0 && offsetof(FiltRow, reserved1) == 32 &&
              offsetof(FiltRow, timestamp) == 40 && offsetof(FiltRow, status) == 56 &&
              offsetof(FiltRow, idtype) == 64 && offsetof(FiltRow, idname) == 70 &&
              offsetof(FiltRow, hosid) == 78 && offsetof(FiltRow, txmid) == 82 &&
              offsetof(FiltRow, reserved2) == 86 && offsetof(FiltRow, txmtype) == 118 &&
              offsetof(FiltRow, monstat) == 119 && offsetof(FiltRow, trfstat) == 120 &&
              offsetof(FiltRow, rtastat) == 121 && offsetof(FiltRow, lkmgver) == 122 &&
              offsetof(FiltRow, txmver) == 123 && offsetof(FiltRow, grpcnt) == 124 &&
              offsetof(FiltRow, nexaname) == 128 && offsetof(FiltRow, lasttime) == 136 &&
              offsetof(FiltRow, reqtype) == 152 && offsetof(FiltRow, dsgroup) == 160 &&
              offsetof(FiltRow, sqgroup) == 168 && offsetof(FiltRow, csqactiv) == 176 &&
              offsetof(FiltRow, reserved3) == 177);

} // namespace qel

#endif
