/*
 * qelframe.cpp - start, process and terminate routines shared by every
 * plug-in, and the message writer.
 */
#include "qelframe.h"
#include "qelfield.h"

#include <cstdio>
#include <cstring>

namespace qel {

// Runs the life cycle of a plug-in query: frameStart obtains and clears view storage and registers
// it as the anchor, frameProcess hands over one row per call, and frameTerminate destroys the
// result tables. The ModuleDef supplies the messages, trace blocks and the collect and destroy
// routines. State between calls lives in the WorkHead, where a rowCnt of 0 makes the next process
// call collect afresh. Messages are formatted into 512 bytes, longer text being cut, and passed on
// through "%s" so that a percent sign in them is not read as a format.
void qelMsg(const Trk &t, int line, const char *format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    TRK1_Printf(t.b, line, "%s", buf);
}

/* The query's parameter list, or null when the host has none (a version
 * mismatch on the request handle also leaves it null). */
static HxParmList *parmList(HxRef rh)
{
    HxParmList *p = nullptr;
    hxGet(rh, HX_GET_PARMLIST, &p);
    return p;
}

const HxIndexFilter *nextFilter(HxRef rh)
{
    HxIndexFilter *f = nullptr;
    if (hxGet(rh, HX_GET_NEXTFILTER, &f) != 0) return nullptr;
    return f;
}

// A prefix test: the filter's column may go on after `name`, so a short name also matches longer
// columns that begin with it.
bool filterIs(const HxIndexFilter *f, const char *name)
{
    return std::strncmp(f->colName, name, std::strlen(name)) == 0;
}

size_t filterValueLen(const HxIndexFilter *f)
{
    return f->value && f->valueLen > 0 ? static_cast<size_t>(f->valueLen) : 0;
}

bool setFromFilter(char *field, size_t width, const HxIndexFilter *f)
{
    const size_t len = filterValueLen(f);
    const size_t n = len < width ? len : width;
    if (n) std::memcpy(field, f->value, n);
    std::memset(field + n, ' ', width - n);
    // With width 4, "ABCD" plus two blanks trims to 4 and gives true; "ABCDE" leaves "ABCD" in the
    // field but gives false. An absent value has length 0, so its pointer is not read, the field
    // becomes blank and the result is true.
    return trimmedLen(static_cast<const char *>(f->value), len) <= width;
}

int frameStart(const ModuleDef &m, HxRef rh)
{
    Trk t(*m.trkStart, __LINE__);
    HxParmList *parm = parmList(rh);
    if (!parm) {
        QMSG(t, TRK_ERROR, m.msgNoParmList, m.queryWord);
        return t.ret(__LINE__, kNoParmList);
    }
    QTRC(t, m.invokedBit, "Invoked for table %s\n", parm->tableName ? parm->tableName : "");

    void *storage = nullptr;
    int rc = parm->viewStorage ? hxGetViewStorage(*parm->viewStorage, m.workSize, &storage) : HX_STATUS_VERSION;
    if (rc != 0 || !storage) {
        if (m.msgNoStorage) QMSG_ALWAYS(t, m.msgNoStorage, rc);
        return t.ret(__LINE__, kNoStorage);
    }
    QTRC(t, TRK_DETAIL, "Got View storage at %8X of size %d\n", hexAddr(storage), m.workSize);

    // Zeroing comes before the eye-catcher, which it would wipe out.
    std::memset(storage, 0, static_cast<size_t>(m.workSize));
    std::memcpy(storage, m.eyeCatcher, 8);
    hxPut(rh, HX_PUT_ANCHOR, storage);
    static_cast<WorkHead *>(storage)->rowCnt = 0;
    return t.ret(__LINE__, kOk);
}

int frameProcess(const ModuleDef &m, HxRef rh)
{
    Trk t(*m.trkProcess, __LINE__);
    HxParmList *parm = parmList(rh);
    if (!parm) {
        QMSG(t, TRK_ERROR, m.msgNoParmList, m.queryWord);
        return t.ret(__LINE__, kNoParmList);
    }
    WorkHead *w = static_cast<WorkHead *>(parm->workArea);
    if (!w) {
        QMSG(t, TRK_ERROR, m.msgNoWorkArea, m.queryWord);
        return t.ret(__LINE__, kNoWorkArea);
    }

    // With two rows, calls one and two leave rowCnt at 1 and 2, the third returns kEndOfData and
    // resets it to 0, and a fourth collects again.
    if (w->rowCnt == 0) {
        QTRC(t, TRK_DETAIL, "RowCnt =  %i\n", w->rowCnt);
        /* A new collection: the tables of an earlier one go first, so that
         * a query re-run after end of data leaks nothing. */
        m.destroy(w);
        w->emitList = nullptr;
        w->emitCursor = nullptr;
        Call c{rh, parm, w, t};
        int rc = m.collect(m, c);
        // rowCnt is still 0 here, so the next call destroys what this attempt left and collects
        // again.
        if (rc != kOk) return t.ret(__LINE__, rc);
    }

    int result = kOk;
    // A collection that set no list goes straight to end of data.
    RsltLink *e = w->emitList ? rsltStep(w->emitList, w->emitCursor) : nullptr;
    w->emitCursor = e;
    if (e) {
        if (m.anchorTrace) QTRC(t, TRK_DETAIL, m.anchorTrace, hexAddr(w->emitList), hexAddr(e));
        ++w->rowCnt;
        hxPut(rh, HX_PUT_ROW, rsltRow(e));
    } else {
        if (m.eodTrace) QTRC(t, TRK_DETAIL, m.eodTrace, w->rowCnt);
        result = kEndOfData;
        w->rowCnt = 0;
    }
    QTRC(t, TRK_DETAIL, "Exit process routine with status %i\n", result);
    return t.ret(__LINE__, result);
}

int frameTerminate(const ModuleDef &m, HxRef rh)
{
    Trk t(*m.trkTerminate, __LINE__);
    HxParmList *parm = parmList(rh);
    if (!parm) {
        QMSG(t, TRK_ERROR, m.msgNoParmList, m.queryWord);
        return t.ret(__LINE__, kNoParmList);
    }
    WorkHead *w = static_cast<WorkHead *>(parm->workArea);
    if (!w) {
        QMSG(t, TRK_ERROR, m.msgNoWorkArea, m.queryWord);
        return t.ret(__LINE__, kNoWorkArea);
    }
    m.destroy(w);
    return t.ret(__LINE__, kOk);
}

int collectNothing(const ModuleDef &, const Call &)
{
    return kEndOfData;
}

void destroyNothing(WorkHead *) {}

} // namespace qel
