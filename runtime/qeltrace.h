/*
 * qeltrace.h - trace blocks, trace levels and messages of the plug-ins.
 *
 * Each source file declares its trace unit once with QEL_TRACE_UNIT; each
 * traced function owns a static block declared with QEL_TRACE_BLOCK.  A
 * routine opens a Trk on entry: it takes the level once (cached level while
 * the sync word is unchanged, else TRK1_Sync), writes the entry event when
 * bit 0x40 is on and decides there whether the exit event is written.
 * Every trace line tests its gate before anything is formatted.
 */
#ifndef QELTRACE_H
#define QELTRACE_H

#include "hxtrace.h"

#include <cstdarg>
#include <cstdint>

extern "C" void vxbld00(void **values);

#define QEL_TRACE_UNIT(levelText)                                                                  \
    static volatile int32_t qelUnitSync = 1;                                                       \
    static const TrkUnit qelUnit = {400,                                                           \
                                    32768,                                                         \
                                    {__FILE_NAME__, sizeof(__FILE_NAME__) - 1},                    \
                                    {__DATE__, sizeof(__DATE__) - 1},                              \
                                    {__TIME__, sizeof(__TIME__) - 1},                              \
                                    {levelText, sizeof(levelText) - 1},                            \
                                    {"*", 1},                                                      \
                                    {0, 0},                                                        \
                                    vxbld00}

#define QEL_TRACE_BLOCK(var, fname)                                                                \
    static TrkBlock var = {&qelUnit, fname, sizeof(fname) - 1, __LINE__, &qelUnitSync, 512, 0, 0, {0, 0}}

namespace qel {

/* The cached level while the sync word has not moved since the block was
 * stamped, else the host's.  Queries on other threads may be having the
 * host sync the same block: its words are read atomically, the stamp first
 * (the host writes it last), which costs plain loads on every target. */
inline int trkLevel(TrkBlock &b)
{
    int32_t           stamp = __atomic_load_n(&b.stamp, __ATOMIC_ACQUIRE);
    volatile int32_t *sync = __atomic_load_n(&b.sync, __ATOMIC_RELAXED);
    return __atomic_load_n(sync, __ATOMIC_ACQUIRE) == stamp ? __atomic_load_n(&b.level, __ATOMIC_RELAXED)
                                                            : TRK1_Sync(&b);
}

/* A routine's trace state for one call. */
struct Trk {
    TrkBlock *b;
    int       level;

    Trk(TrkBlock &blk, int line) : b(&blk), level(trkLevel(blk))
    {
        if (level & TRK_FLOW) TRK1_Event(b, line, TRK_EV_ENTRY);
    }
    bool on(int bits) const { return (level & bits) != 0; }
    /* Exit with a status: the exit event when entry saw bit 0x40. */
    int ret(int line, int status) const
    {
        if (level & TRK_FLOW) TRK1_Event(b, line, TRK_EV_EXIT_STATUS, status);
        return status;
    }
    /* Exit of a routine without a result. */
    void done(int line) const
    {
        if (level & TRK_FLOW) TRK1_Event(b, line, TRK_EV_EXIT);
    }
};

/* Formats a message into a local buffer and writes it as one trace line. */
void qelMsg(const Trk &t, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

/* Pointer value for the "%8x" / "%8X" trace texts, which take an unsigned int. */
inline unsigned hexAddr(const void *p)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

} // namespace qel

/* A trace line gated by `bits`. */
#define QTRC(t, bits, ...)                                                                         \
    do {                                                                                           \
        if ((t).on(bits)) TRK1_Printf((t).b, __LINE__, __VA_ARGS__);                               \
    } while (0)

/* A message gated by `bits` (normally TRK_ERROR). */
#define QMSG(t, bits, ...)                                                                         \
    do {                                                                                           \
        if ((t).on(bits)) ::qel::qelMsg((t), __LINE__, __VA_ARGS__);                               \
    } while (0)

/* A message written whatever the trace level. */
#define QMSG_ALWAYS(t, ...) ::qel::qelMsg((t), __LINE__, __VA_ARGS__)

#endif
