/*
 * outtables_cf.cpp - the CF structure plug-in's table CFGDATA (QELCFGML):
 * one 216-byte row per CF structure row an agent reports for a group.
 */
#include "outtables.h"

namespace subhost {

namespace {

constexpr OutColumn kCfgdata[] = {
    {"ORIGINNODE", 'C', 0, 32}, {"RECORDA", 'I', 32, 4},    {"RECORDU", 'I', 36, 4},   {"GLOBALC", 'I', 40, 4},
    {"FALSECO", 'I', 44, 4},    {"STRUCTS", 'I', 48, 4},    {"RCXID", 'C', 52, 4},     {"TXMID", 'C', 56, 4},
    {"STRUCTN", 'C', 60, 16},   {"CONNAME", 'C', 76, 16},   {"CONNJOB", 'C', 92, 8},   {"DSGROUP", 'C', 100, 8},
    {"CFNAME", 'C', 108, 8},    {"FALSECR", 'I', 116, 4},   {"GLOBALR", 'I', 120, 4},  {"RECORDP", 'I', 124, 4},
    {"ELEMENTP", 'I', 128, 4},  {"ELEMENTA", 'I', 132, 4},  {"ELEMENTU", 'I', 136, 4}, {"EMCP", 'I', 140, 4},
    {"EMCA", 'I', 144, 4},      {"EMCU", 'I', 148, 4},      {"LOCKENTP", 'I', 152, 4}, {"LOCKENTA", 'I', 156, 4},
    {"LOCKENTU", 'I', 160, 4},  {"LOCKREQDP", 'I', 164, 4}, {"LOCKREQC", 'I', 168, 4}, {"LOCKREQDC", 'I', 172, 4},
    {"TIMESTAMP", 'C', 176, 16}, {"STRUCTT", 'C', 192, 5},  {"CONSTAT", 'C', 197, 8},  {"GROUPTYP", 'C', 205, 3},
    {"NEXANAME", 'C', 208, 8},
};

constexpr int kRowSize = 216;
constexpr int kCount = static_cast<int>(sizeof kCfgdata / sizeof(OutColumn));

/* The columns follow one another without gaps and fill the row. */
constexpr bool contiguous()
{
    int at = 0;
    for (const OutColumn &c : kCfgdata) {
        if (c.offset != at) return false;
        at += c.width;
    }
    return at == kRowSize;
}
static_assert(kCount == 33 && contiguous());

constexpr const char *kRequired[] = {nullptr};
constexpr OutTable kTable = {"CFGDATA", "QELCFGML", kRowSize, kCfgdata, kCount, kRequired};

} // namespace

std::vector<const OutTable *> cfOutTables()
{
    return {&kTable};
}

} // namespace subhost
