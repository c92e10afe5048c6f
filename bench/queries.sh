# queries.sh - the plug-in queries of the end-to-end benchmarks and the plain
# SQL that answers the same from the same agent rows on one database.
# Sourced by bench/end_to_end.sh and bench/fleet.sh.
# shellcheck disable=SC2034

QUERIES=(SQCSMT SQCSUM SQTSUM LOCKCONFLICTS CFGDATA "SELECT * FROM SQCSUM")
declare -A OURS=(
    [SQCSMT]="SELECT * FROM SQCSMT"
    [SQCSUM]="SELECT * FROM SQCSUM"
    [SQTSUM]="SELECT * FROM SQTSUM"
    [LOCKCONFLICTS]="SELECT * FROM LOCKCONFLICTS"
    [CFGDATA]="SELECT * FROM CFGDATA"
    ["SELECT * FROM SQCSUM"]="SELECT * FROM SQCSUM"
)
# The plain SQL on one database with the same rows (for psql: every
# shared-queue row once per group, as the plug-ins take it from one member).
declare -A PLAIN=(
    [SQCSMT]="SELECT IDNAME, QTYPE, sum(QCNT), min(OLDTIME), max(NEWTIME), count(DISTINCT QNAME) FROM SQACOLDS GROUP BY IDNAME, QTYPE"
    [SQCSUM]="SELECT IDNAME, QTYPE, QNAME, sum(QCNT), min(OLDTIME), max(NEWTIME) FROM SQACOLDS GROUP BY IDNAME, QTYPE, QNAME"
    [SQTSUM]="SELECT IDNAME, QNAME, TRANNAME, sum(QCNT), min(OLDTIME), max(NEWTIME) FROM SQATRANS GROUP BY IDNAME, QNAME, TRANNAME"
    [LOCKCONFLICTS]="SELECT * FROM LCLOCKCNFL ORDER BY IDNAME, TOKEN"
    [CFGDATA]="SELECT * FROM CF_GROUP ORDER BY DSGROUP, GROUPTYP, STRUCTN"
    ["SELECT * FROM SQCSUM"]="SELECT IDNAME, QTYPE, QNAME, sum(QCNT), min(OLDTIME), max(NEWTIME), max(ORIGINNODE), max(DESTNAME), max(OTMATMEM), max(OTMATPIPE), max(APPCLUNAME), max(APPCLUSIDE), max(APPCTPNAME), max(QNAMETIME), max(QNAMETXMID), max(STRUCTYP), max(SNEXANM), max(TIMESTAMP) FROM SQACOLDS GROUP BY IDNAME, QTYPE, QNAME"
)
